#pragma once
// tavik-decode's modules (the archive, live reception) carry what pulls in Qt, so that
// decoding a log alone starts without loading it. Plain C++ here.

#include <string>

namespace tavik::cli {

// Loads module_name from beside the program (the build folder) or from ../lib/tavik/
// (installed) and returns its entry point symbol. The module stays loaded until the
// program ends: the code of what the entry point returns lives in it. Throws
// std::runtime_error "cannot load the <what> tavik-decode-....so:" with each place's
// reason when neither gives the symbol.
void* load_module_entry(const char* module_name, const char* symbol, const char* what);

} // namespace tavik::cli
