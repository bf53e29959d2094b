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

# write_release_manifest_with_ways WEB KEYFILE SERIAL [LINE...]
#   as write_release_manifest, except that the zstd frames of WEB/cliente
#   (names ending in .zst) are no files of the release: each is listed only
#   by its own LINE, if any ("patch ..." or "packed ...", see way_line), so
#   that a frame may be listed untrue or left out. The LINEs follow the
#   files; the manifest is signed again.
write_release_manifest_with_ways() {
  local web=$1 key=$2 serial=$3
  local manifest=$web/cliente/release.manifest
  shift 3
  write_release_manifest "$web" "$key" "$serial" || return
  {
    grep -vE '^file [0-9]+ [0-9a-f]{64} - cliente/[^/]*\.zst$' "$manifest"
    [ $# = 0 ] || printf '%s\n' "$@"
  } >"$manifest.new" && mv "$manifest.new" "$manifest" &&
    openssl dgst -sha256 -sign "$key" -out "$manifest.sig" "$manifest"
}

# way_line FRAME [BASE]
#   the manifest line of the zstd frame FRAME, a file of WEB/cliente:
#   "packed SIZE SHA256 cliente/NAME", or, with the build BASE the frame was
#   made against (zstd --patch-from=BASE), "patch SIZE SHA256 BASE_SHA256
#   cliente/NAME".
way_line() {
  local frame=$1 size sha
  size=$(stat -c %s "$frame") && sha=$(sha256sum <"$frame" | cut -d' ' -f1) || return
  if [ $# -ge 2 ]; then
    echo "patch $size $sha $(sha256sum <"$2" | cut -d' ' -f1) cliente/${frame##*/}"
  else
    echo "packed $size $sha cliente/${frame##*/}"
  fi
}
