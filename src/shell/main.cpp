// kelvara: the window program. A photo named on the command line is opened at start.
#include <cstdio>

#include "shell/shell.h"

int main(int argc, char** argv) {
    const StartArguments start = ReadStartArguments(argc, argv);
    switch (start.action) {
        case StartArguments::Help:
        case StartArguments::Version:
            // A full disk or a closed pipe is a failure, not a silent success.
            if (std::fputs(start.message.c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
                std::fputs("kelvara: die Ausgabe konnte nicht geschrieben werden\n", stderr);
                return 1;
            }
            return 0;
        case StartArguments::Refuse:
            std::fputs(start.message.c_str(), stderr);
            return 2;
        case StartArguments::Run:
            break;
    }
    return RunKelvara(start.photo);
}
