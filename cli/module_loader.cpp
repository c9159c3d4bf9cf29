/*
 * Finds the folder of the running executable and tries two places there for a module. The reason
 * for each failure goes into one error message.
 */
#include "module_loader.h"

#include <dlfcn.h>
#include <stdexcept>
#include <unistd.h>

namespace tavik::cli {
namespace {

std::string program_folder()
{
    std::string path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    // Without a readable link, "." is used, so both places are taken relative to the working
    // directory.
    if (length <= 0)
        return ".";
    path.resize(static_cast<std::size_t>(length));
    return path.substr(0, path.find_last_of('/'));
}

} // namespace

void* load_module_entry(const char* module_name, const char* symbol, const char* what)
{
    const std::string folder = program_folder();
    std::string errors;
    for (const std::string& path : {folder + "/" + module_name, folder + "/../lib/tavik/" + module_name}) {
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            errors += std::string("\n  ") + ::dlerror();
            continue;
        }
        if (void* entry = ::dlsym(module, symbol))
            return entry;
        // A module without the symbol is closed before the next place is tried, so only the module
        // whose entry is returned stays loaded.
        errors += "\n  " + path + ": no " + symbol;
        ::dlclose(module);
    }
    throw std::runtime_error(std::string("cannot load the ") + what + " " + module_name + ":" + errors);
}

} // namespace tavik::cli
