// channel-probe: a second process on the local channel's socket that writes
// raw bytes and prints the frames it gets back, so that tests can send what
// no well-behaved client would.
//
//   channel-probe SOCKET [--expect N] [--timeout MS] [--pause MS] HEX...
//
// Each HEX argument (or @FILE, for the raw bytes of a file too large for a
// command line) is written with a write call of its own (with --pause MS
// between them); then frames are read until N have come, the server closes
// ("eof") or MS pass ("timeout"). Each frame prints as "frame HEX".
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
std::vector<unsigned char> fromHex(const std::string &hex)
{
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::vector<unsigned char> fromFile(const std::string &path)
{
    std::vector<unsigned char> bytes;
    if (FILE *file = std::fopen(path.c_str(), "rb")) {
        unsigned char buffer[65536];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(file);
    }
    return bytes;
}

bool writeAll(int fd, const std::vector<unsigned char> &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Reads exactly size bytes before the deadline: 1 done, 0 eof, -1 timeout.
int readExactly(int fd, unsigned char *out, size_t size,
                std::chrono::steady_clock::time_point deadline)
{
    size_t done = 0;
    while (done < size) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return -1;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0)
            continue;
        const ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        done += size_t(n);
    }
    return 1;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: channel-probe SOCKET [options] HEX...\n");
        return 2;
    }
    int expect = 0;
    int timeoutMs = 5000;
    int pauseMs = 0;
    std::vector<std::vector<unsigned char>> chunks;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--expect" && i + 1 < argc)
            expect = std::atoi(argv[++i]);
        else if (arg == "--timeout" && i + 1 < argc)
            timeoutMs = std::atoi(argv[++i]);
        else if (arg == "--pause" && i + 1 < argc)
            pauseMs = std::atoi(argv[++i]);
        else if (arg.rfind('@', 0) == 0)
            chunks.push_back(fromFile(arg.substr(1)));
        else
            chunks.push_back(fromHex(arg));
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        std::printf("connect-failed\n");
        return 1;
    }
    std::printf("connected\n");
    std::fflush(stdout);
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (i > 0 && pauseMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        if (!writeAll(fd, chunks[i]))
            break;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (int got = 0; got < expect || expect == 0; ++got) {
        unsigned char prefix[4];
        int rc = readExactly(fd, prefix, 4, deadline);
        if (rc == 1) {
            const unsigned length = (unsigned(prefix[0]) << 24) | (unsigned(prefix[1]) << 16) |
                                    (unsigned(prefix[2]) << 8) | unsigned(prefix[3]);
            std::vector<unsigned char> payload(length);
            rc = length == 0 ? 1 : readExactly(fd, payload.data(), length, deadline);
            if (rc == 1) {
                std::printf("frame ");
                for (unsigned char c : payload)
                    std::printf("%02x", c);
                std::printf("\n");
                std::fflush(stdout);
                continue;
            }
        }
        std::printf(rc == 0 ? "eof\n" : "timeout\n");
        break;
    }
    ::close(fd);
    return 0;
}
