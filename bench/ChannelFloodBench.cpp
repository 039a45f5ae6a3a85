// The program's side of the local channel under a flood of well-behaved
// clients: 8 connections that each keep N menu queries in flight (N = 1, 4,
// 16, 64; each reply read at once and answered by the next query), while a
// new client connects every 20 ms and asks for the root path. Reported:
// answers_per_s of the flood, wall_us_per_answer and cpu_us_per_answer (the
// whole process, clients included, per flood answer: flat from 1 to 64 in
// flight when the channel's cost grows with its load only) and the new
// clients' answer times (new_client_p50_ms, new_client_p99_ms,
// new_client_max_ms; goal: p99 under 100 ms). A round in which any client
// goes unanswered fails the benchmark.

#include "app/shell/ComServer.h"
#include "app/shell/ShellResponder.h"
#include "tests/channel/ChannelFrames.h"
#include "tests/support/ChannelServerRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

constexpr int FloodClients = 8;
constexpr auto RoundLength = std::chrono::seconds(10);
constexpr auto ProbeEvery = std::chrono::milliseconds(20);
// Past every wait of the extension: an answer later than this is a failure.
constexpr int AnswerWaitMs = 5000;

std::atomic<bool> anyFailure{false};

double processCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at = size_t(share * double(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// The program's server with the shell responder and the root path behind it.
class Program
{
public:
    explicit Program(const QString &root)
    {
        user_.setRoot(root);
        server_ = new ComServer(ChannelSocketPath::ServerName, nullptr);
        server_->registerHandler(
            FUNCTION_CODE::GET_ROOT_PATH,
            new StringComHelper<FakeUserHandler>(&user_, &FakeUserHandler::rootFolderPath),
            ComHandlerRegistry::Lane::Light);
        server_->registerHandler(
            FUNCTION_CODE::MENU_ITEMS,
            new ByteArrayComHelper<ShellResponder>(&responder_, &ShellResponder::buildMenu));
        responder_.followConnections(server_);
        server_->moveToThread(&thread_);
        thread_.start();
        QMetaObject::invokeMethod(server_, &ComServer::start, Qt::BlockingQueuedConnection);
    }

    ~Program()
    {
        QMetaObject::invokeMethod(
            server_, [server = server_] { delete server; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

private:
    FakeUserHandler user_;
    ShellResponder responder_{&user_, nullptr};
    QThread thread_;
    ComServer *server_;
};

void BM_ChannelFlood(benchmark::State &state)
{
    const int inFlight = int(state.range(0));
    QTemporaryDir docs;
    const QString root = docs.path() + "/Corvane";
    QDir().mkpath(root + "/Photos");
    // One room folder, as the extension encodes it: an empty root line (the
    // text before the first "/"), then the rest of the path.
    const QByteArray query = "\n" + (root.mid(1) + "/Photos").toUtf8();
    const QByteArray rootQuery = requestFrame(1, 1, quint32(FUNCTION_CODE::GET_ROOT_PATH), {});
    const auto menuFrame = [&](int id) {
        return requestFrame(id, 1, quint32(FUNCTION_CODE::MENU_ITEMS), query);
    };
    for (auto _ : state) {
        Program program(root);
        std::atomic<long> answers{0};
        std::atomic<bool> failed{false};
        std::atomic<bool> stop{false};
        std::vector<std::jthread> flood;
        for (int c = 0; c < FloodClients; ++c)
            flood.emplace_back([&] {
                RawChannelClient client;
                for (int i = 0; i < inFlight; ++i)
                    client.send(menuFrame(i));
                while (!stop) {
                    const std::optional<ComReply> reply = client.readReply(AnswerWaitMs);
                    if (!reply || reply->data.isEmpty()) {
                        failed = true;
                        return;
                    }
                    ++answers;
                    client.send(menuFrame(reply->requestId));
                }
            });
        // Let the flood reach its pace before measuring.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const long answersBefore = answers.load();
        const double cpuBefore = processCpuSeconds();
        const auto start = Clock::now();
        std::vector<double> newClientMs;
        while (Clock::now() - start < RoundLength && !failed) {
            const auto asked = Clock::now();
            RawChannelClient client;
            const bool sent = client.connected() && client.send(rootQuery);
            const std::optional<ComReply> reply =
                sent ? client.readReply(AnswerWaitMs) : std::nullopt;
            if (!reply || reply->data != root.toUtf8()) {
                failed = true;
                break;
            }
            newClientMs.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
            std::this_thread::sleep_until(asked + ProbeEvery);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const long answered = answers.load() - answersBefore;
        const double cpu = processCpuSeconds() - cpuBefore;
        stop = true;
        flood.clear();
        if (failed || answered <= 0) {
            anyFailure = true;
            state.SkipWithError("a client went unanswered");
            break;
        }
        state.counters["answers_per_s"] = double(answered) / seconds;
        state.counters["wall_us_per_answer"] = seconds * 1e6 / double(answered);
        state.counters["cpu_us_per_answer"] = cpu * 1e6 / double(answered);
        state.counters["new_client_p50_ms"] = percentile(newClientMs, 0.50);
        state.counters["new_client_p99_ms"] = percentile(newClientMs, 0.99);
        state.counters["new_client_max_ms"] = percentile(newClientMs, 1.0);
        state.counters["new_clients"] = double(newClientMs.size());
    }
}
BENCHMARK(BM_ChannelFlood)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Arg(64)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // A private folder for the socket, as the user's runtime folder is.
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    registerSharedMetaTypes();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return anyFailure ? 1 : 0;
}
