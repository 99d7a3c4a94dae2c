// The program's dlopen, in front of the system's.
//
// The embedded database engine finds its ICU library by trying the library names of every ICU
// version it knows, oldest first, until one loads: a few hundred names, each a full search of the
// library path that also maps and unmaps the loader's cache file, which on a machine with several
// busy cores costs a TLB flush on each of them. The ICU it ends up with is the one this program
// has loaded already (the Qt library brings it). So a bare ICU library name that names no ICU
// library loaded in this process fails here at once, as the search would have failed; the name of
// a loaded one, every other name and every path go to the system's dlopen unchanged. A process
// without any ICU library loaded leaves the engine's search as it is.
#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <string>

namespace {

using TDlopen = void* (*)(const char*, int);

TDlopen systemDlopen() {
    static const TDlopen real = reinterpret_cast<TDlopen>(dlsym(RTLD_NEXT, "dlopen"));
    return real;
}

const char* const kIcuNames[] = {"libicuuc.so.", "libicui18n.so."};

bool isBareIcuName(const char* File) {
    if (std::strchr(File, '/')) return false;
    for (const char* prefix : kIcuNames)
        if (std::strncmp(File, prefix, std::strlen(prefix)) == 0) return true;
    return false;
}

struct TLoadedLookup {
    const char* Name;  // a bare name, or the prefix every ICU library name starts with
    size_t Length;
    bool Exact;  // the whole name, not a prefix only
    bool Found = false;
};

int findLoaded(dl_phdr_info* Info, size_t, void* Data) {
    auto* lookup = static_cast<TLoadedLookup*>(Data);
    const char* path = Info->dlpi_name;
    if (!path || !*path) return 0;
    const char* base = std::strrchr(path, '/');
    base = base ? base + 1 : path;
    if (std::strncmp(base, lookup->Name, lookup->Length) != 0) return 0;
    // "libicuuc.so.72" names the file "libicuuc.so.72.1".
    const char next = base[lookup->Length];
    if (lookup->Exact && next != '\0' && next != '.') return 0;
    lookup->Found = true;
    return 1;
}

bool isLoaded(const char* Name, bool Exact) {
    TLoadedLookup lookup{Name, std::strlen(Name), Exact};
    dl_iterate_phdr(findLoaded, &lookup);
    return lookup.Found;
}

}  // namespace

extern "C" void* dlopen(const char* File, int Mode) {
    const TDlopen real = systemDlopen();
    if (File && isBareIcuName(File) && !isLoaded(File, true) && isLoaded(kIcuNames[0], false)) {
        // A path that cannot exist fails without a search and leaves the loader's usual error text.
        const std::string missing = std::string("/dev/null/") + File;
        return real(missing.c_str(), Mode);
    }
    return real(File, Mode);
}
