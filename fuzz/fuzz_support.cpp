/*
 * Keeps one scratch folder per process, removed at normal exit but left behind when FuzzFailure
 * aborts.
 */
#include "fuzz_support.h"

#include <QFile>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

QString FuzzScratchFolder() {
    static const QString folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvanta-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) FuzzFailure("cannot create a scratch folder");
        // Static because the atexit handler cannot capture and runs after pattern is gone.
        static std::string made = pattern;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(made, ignored);
        });
        // Callers append bare file names, so the path ends in a slash.
        return QFile::decodeName(QByteArray::fromStdString(pattern)) + u'/';
    }();
    return folder;
}
