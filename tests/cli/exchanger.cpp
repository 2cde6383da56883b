// Swaps the names of pairs of files, over and over, for a bounded time: what
// another user of a shared temporary directory can do while a tool removes
// what it takes for its own. exchanger SECONDS A1 B1 [A2 B2...]; it ends by
// itself when the time is up, or at SIGTERM.

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>

int main(int argc, char *argv[])
{
    if (argc < 4 || argc % 2 != 0) {
        std::fprintf(stderr, "usage: exchanger SECONDS A1 B1 [A2 B2...]\n");
        return 2;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::atof(argv[1]));
    long exchanges = 0;
    while (std::chrono::steady_clock::now() < end) {
        for (int i = 2; i + 1 < argc; i += 2) {
            if (renameat2(AT_FDCWD, argv[i], AT_FDCWD, argv[i + 1], RENAME_EXCHANGE) == 0)
                ++exchanges;
        }
    }
    std::printf("%ld\n", exchanges);
    return 0;
}
