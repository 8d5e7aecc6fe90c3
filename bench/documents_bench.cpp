// The document services' costs, each as a ratio to the same work done by a plain system tool or call in
// the same run (best of a few rounds each):
//   read:   read_document of the largest text it opens (20 MiB of UTF-8) beside a read() loop of it into
//   memory; decode: detect-and-decode of windows-1252 text beside iconv(3) converting it to UTF-8; save:   an
//   atomic save beside `cp` of the same bytes plus `sync` of the copy; range:  streaming a file in 1 MiB
//   ranges through the stream scheme beside pread(2) of the same ranges.
// Usage: documents_bench [decode MB, default 50] [save MB, default 10] [stream MB, default 50] [rounds, 3]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

#include "commands/document_io.h"
#include "documents/encoding.h"
#include "documents/save.h"
#include "documents/stream.h"
#include "files/path_broker.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int rounds = 3;

double best_of(const std::function<void()>& work) {
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

void die(const char* what) {
    std::fprintf(stderr, "documents_bench: %s\n", what);
    std::exit(1);
}

void write_bytes(const fs::path& p, const std::string& bytes) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        die("cannot write a fixture");
    ::close(fd);
}

// A plain read() loop of the whole file into memory: what any program must at least do to hold it.
std::size_t read_loop(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        die("cannot open a fixture");
    std::string out(fs::file_size(p), '\0');
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd, out.data() + got, std::min<std::size_t>(1 << 20, out.size() - got));
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return got;
}

// Prose with accented letters and typographic quotes, the way a legacy Western text looks.
std::string windows1252_text(std::size_t bytes) {
    const std::string line = "\x93Le caf\xE9 \xE9tait d\xE9j\xE0 servi \xE0 l'h\xF4tel,\x94 dit Fran\xE7oise "
                             "\x96 tr\xE8s na\xEFve, \xE0 peine \xE9veill\xE9"
                             "e.\r\n";
    std::string out;
    out.reserve(bytes + line.size());
    while (out.size() < bytes)
        out += line;
    out.resize(bytes);
    return out;
}

void report(const char* name, double ours, double reference, const char* against) {
    std::printf("%-7s %.2fx the time of %s (%.1f ms vs %.1f ms)\n", name, ours / reference, against,
                ours * 1e3, reference * 1e3);
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t decode_mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
    const std::size_t save_mb = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10;
    const std::size_t stream_mb = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 50;
    if (argc > 4)
        rounds = std::max(1, std::atoi(argv[4]));

    char tmpl[] = "/tmp/quillet-bench-XXXXXX";
    if (!::mkdtemp(tmpl))
        die("mkdtemp failed");
    const fs::path dir = fs::canonical(tmpl);
    quillet::PathBroker broker;

    { // read_document of a 20 MiB UTF-8 text beside a read() loop
        fs::path p = dir / "big.md";
        std::string text;
        while (text.size() < quillet::kTextDocumentCap)
            text += "A line of Markdown with some **bold** words and an \xC3\xA9 accent.\n";
        text.resize(quillet::kTextDocumentCap);
        write_bytes(p, text);
        if (!quillet::grant_existing_file(broker, p.string()))
            die("grant failed");
        double ours = best_of([&] {
            if (!quillet::read_document(broker, nullptr, p.string()))
                die("read_document failed");
        });
        double reference = best_of([&] {
            if (read_loop(p) != text.size())
                die("read loop short");
        });
        report("read", ours, reference, "read() loop");
    }

    { // detect-and-decode of windows-1252 beside iconv
        std::string bytes = windows1252_text(decode_mb << 20);
        double ours = best_of([&] {
            if (quillet::detect_and_decode(bytes).encoding != "windows-1252")
                die("detection missed windows-1252");
        });
        double reference = best_of([&] {
            iconv_t cd = ::iconv_open("UTF-8", "CP1252");
            std::string out(bytes.size() * 3, '\0');
            char* in = bytes.data();
            std::size_t in_left = bytes.size(), out_left = out.size();
            char* o = out.data();
            if (::iconv(cd, &in, &in_left, &o, &out_left) == static_cast<std::size_t>(-1))
                die("iconv failed");
            ::iconv_close(cd);
        });
        report("decode", ours, reference, "iconv");
    }

    { // atomic save beside cp + sync
        std::string bytes(save_mb << 20, 'x');
        fs::path target = dir / "saved.docx";
        fs::path source = dir / "source.bin";
        write_bytes(source, bytes);
        write_bytes(target, bytes);
        double ours = best_of([&] {
            if (!quillet::save_atomically(target, bytes))
                die("save failed");
        });
        double reference = best_of([&] {
            std::string cmd = "cp '" + source.string() + "' '" + (dir / "copy.bin").string() + "' && sync '" +
                              (dir / "copy.bin").string() + "'";
            if (std::system(cmd.c_str()) != 0)
                die("cp + sync failed");
        });
        report("save", ours, reference, "cp + sync");
    }

    { // stream ranges beside pread
        fs::path p = dir / "big.pdf";
        std::string bytes(stream_mb << 20, 'p');
        write_bytes(p, bytes);
        if (!quillet::grant_existing_file(broker, p.string()))
            die("grant failed");
        auto token = quillet::issue_stream_token(broker, p.string());
        if (!token)
            die("token failed");
        const std::size_t chunk = 1 << 20;
        double ours = best_of([&] {
            for (std::size_t off = 0; off < bytes.size(); off += chunk) {
                std::string range = "bytes=" + std::to_string(off) + "-" + std::to_string(off + chunk - 1);
                auto r = quillet::run_stream_plan(
                    quillet::serve_stream_request({"GET", "/" + *token, range, std::nullopt, std::nullopt}, broker));
                if (r.status != 206)
                    die("range not served");
            }
        });
        double reference = best_of([&] {
            int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
            std::string buf(chunk, '\0');
            for (std::size_t off = 0; off < bytes.size(); off += chunk)
                if (::pread(fd, buf.data(), chunk, static_cast<off_t>(off)) != static_cast<ssize_t>(chunk))
                    die("pread short");
            ::close(fd);
        });
        report("range", ours, reference, "pread");
    }

    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
