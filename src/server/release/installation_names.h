// The names of the installation's files and of their places in the release
// manifest: the one spelling that the updater, the maker's tool and the
// server share. Here, low in the layers, so that update/ and tools/ both
// take them from one place.
#pragma once

namespace versao {

// The installation's files, each in the installation's folder: the
// application, the new build, the application kept aside while the new build
// takes its name, the server's copy of the application, and a patch or packed
// copy of the new build while it arrives.
inline constexpr char kApplicationName[] = "kestrune.exe";
inline constexpr char kNewBuildName[] = "kestrunen.exe";
inline constexpr char kBackupName[] = "1kestrune.exe";
inline constexpr char kServerCopyName[] = "2kestrune.exe";
inline constexpr char kNewBuildFrameName[] = "kestrunen.exe.zst";
// How the names of the new build's patches and packed copies on the server
// begin ("kestrunen-SHORT-BASE.patch.zst").
inline constexpr char kNewBuildFrameStem[] = "kestrunen-";

// Their signatures, beside them on the server.
inline constexpr char kApplicationSignatureName[] = "kestrune.exe.sig";
inline constexpr char kNewBuildSignatureName[] = "kestrunen.exe.sig";

// The manifest's folder for them, relative to RemoteSiteFolder/web/, and
// their paths in the manifest.
inline constexpr char kManifestFolder[] = "cliente/";
inline constexpr char kApplicationPath[] = "cliente/kestrune.exe";
inline constexpr char kNewBuildPath[] = "cliente/kestrunen.exe";

}  // namespace versao
