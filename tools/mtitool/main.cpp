// mtitool build DESC.json TABLE.mti | mtitool dump TABLE.mti
#include "tools/mtitool/mtitool.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "build" && argc == 4) return mtitool::Build(argv[2], argv[3]);
    if (cmd == "dump" && argc == 3) {
        std::string out, err;
        int rc = mtitool::Dump(argv[2], &out, &err);
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fwrite(err.data(), 1, err.size(), stderr);
        return rc;
    }
    std::fprintf(stderr,
                 "usage: mtitool build DESC.json TABLE.mti\n"
                 "       mtitool dump TABLE.mti\n");
    return 2;
}
