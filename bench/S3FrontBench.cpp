// What the double's S3 front adds to one exchange: small GETs and PUTs on one
// kept-alive libcurl connection, through the front and straight to the
// s3rver behind it. The time per iteration is the time per request; the
// difference of the two routes is the front's cost.
#include "bench/TransferBenchSupport.h"
#include "tests/tools/ContentPeers.h"
#include "tools/peers/S3FaultFront.h"
#include "tools/peers/S3rverProcess.h"
#include "tools/peers/TestCertificateAuthority.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>

namespace {

constexpr int Straight = 0;
constexpr int ThroughFront = 1;
constexpr long ObjectBytes = 16 * 1024;

ContentPeers &peers()
{
    static ContentPeers instance;
    return instance;
}

QByteArray objectUrl(int route, const QString &key)
{
    const QString domain =
        route == ThroughFront ? peers().s3Front().serviceDomain() : peers().s3().serviceDomain();
    return QStringLiteral("https://%1.%2/%3")
        .arg(peers().content().s3().endpoint().bucket, domain, key)
        .toUtf8();
}

size_t discard(char *, size_t size, size_t count, void *)
{
    return size * count;
}

// One easy handle for the whole run, so its connection is reused.
class Connection
{
public:
    Connection()
        : curl_(curl_easy_init(), &curl_easy_cleanup)
        , ca_(TestCertificateAuthority::applicationAuthority().caBundlePath().toUtf8())
        , headers_(curl_slist_append(nullptr, "Expect:"), &curl_slist_free_all)
    {}

    bool exchange(const QByteArray &url, const QByteArray *body)
    {
        CURL *curl = curl_.get();
        curl_easy_reset(curl);
        curl_easy_setopt(curl, CURLOPT_URL, url.constData());
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca_.constData());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers_.get());
        curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
        if (body) {
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->constData());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body->size()));
        }
        long status = 0;
        return curl_easy_perform(curl) == CURLE_OK &&
               curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
               status == 200;
    }

private:
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl_;
    QByteArray ca_;
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers_;
};

void report(benchmark::State &state)
{
    state.SetLabel(state.range(0) == ThroughFront ? "through the front" : "straight to s3rver");
}

void BM_SmallPut(benchmark::State &state)
{
    const QByteArray body(ObjectBytes, 'p');
    const QByteArray url = objectUrl(int(state.range(0)), QStringLiteral("front-bench-put"));
    Connection connection;
    for (auto _ : state) {
        if (!connection.exchange(url, &body)) {
            state.SkipWithError("the PUT failed");
            return;
        }
    }
    report(state);
}

void BM_SmallGet(benchmark::State &state)
{
    const QByteArray body(ObjectBytes, 'g');
    Connection connection;
    if (!connection.exchange(objectUrl(Straight, QStringLiteral("front-bench-get")), &body)) {
        state.SkipWithError("the object could not be put");
        return;
    }
    const QByteArray url = objectUrl(int(state.range(0)), QStringLiteral("front-bench-get"));
    for (auto _ : state) {
        if (!connection.exchange(url, nullptr)) {
            state.SkipWithError("the GET failed");
            return;
        }
    }
    report(state);
}

void routes(benchmark::internal::Benchmark *benchmark)
{
    benchmark->Arg(Straight)
        ->Arg(ThroughFront)
        ->ArgName("front")
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime()
        ->Iterations(500);
}

} // namespace

BENCHMARK(BM_SmallGet)->Apply(routes);
BENCHMARK(BM_SmallPut)->Apply(routes);

int main(int argc, char **argv)
{
    return runTransferBenchmarks(argc, argv, []() -> S3rverProcess & { return peers().s3(); });
}
