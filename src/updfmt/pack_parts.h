#pragma once
// What both package readers (libzip, zlib) do the same once an entry is
// found: read the manifest entry and check the package as a whole. Plain
// functions, no state.
#include "talmora/updfmt/pack.h"
#include "talmora/updfmt/reader.h"

namespace talmora::updfmt {

// Reads the manifest entry, at most kMaxManifestBytes (one byte more is
// probed, so a longer entry fails in its reader), and decodes it into m.
Status readManifestEntry(Reader& rd, Manifest& m);
// The package holds the program and a manifest whose size is the program's.
Status checkPackWhole(bool haveExe, const Pack& p);

}  // namespace talmora::updfmt
