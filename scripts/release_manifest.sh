# Sourced by the demo and the Windows lane: the signed release manifest of a
# server's web folder, made with openssl alone (makers use
# "versao-tool manifest" or "versao-tool publish", which also write each PE's
# file version).
#
# write_release_manifest WEB KEYFILE SERIAL
#   lists every file of WEB/cliente, WEB/report and WEB/schemas (signatures
#   and the manifest itself aside) in WEB/cliente/release.manifest and signs
#   it into WEB/cliente/release.manifest.sig.
write_release_manifest() {
  local web=$1 key=$2 serial=$3 folder file name
  local manifest=$web/cliente/release.manifest
  {
    echo "versao-release 1"
    echo "serial $serial"
    for folder in cliente report schemas; do
      [ -d "$web/$folder" ] || continue
      for file in "$web/$folder"/*; do
        [ -f "$file" ] || continue
        name=${file##*/}
        case $name in *.sig | release.manifest) continue ;; esac
        echo "file $(stat -c %s "$file") $(sha256sum <"$file" | cut -d' ' -f1) - $folder/$name"
      done
    done
  } >"$manifest.new" && mv "$manifest.new" "$manifest" &&
    openssl dgst -sha256 -sign "$key" -out "$manifest.sig" "$manifest"
}
