// The inputs that took seconds to minutes before, against their size: each
// must stay far below 100 ms at the sizes reported (and grow linearly).
// - redaction of an answer made of unclosed secret tags ("<key>" repeated),
//   and of the other shapes that look ahead through the rest of a text;
// - a request whose 200 KB answer is such a text, made with tracing off
//   (the answer must not be redacted at all) and with tracing on;
// - an XML answer with one element carrying thousands of attributes.

#include "core/base/LogRedaction.h"
#include "core/base/Logger.h"
#include "core/xml/VXMLDocument.h"
#include "net/http/HttpConnection.h"
#include "net/http/HttpRequest.h"
#include "tests/support/TestHttpServer.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

void reportSize(benchmark::State &state, qsizetype bytes)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
    state.counters["input_KB"] = static_cast<double>(bytes) / 1000.0;
}

void BM_RedactUnclosedTags(benchmark::State &state)
{
    const QString text = QStringLiteral("<key>").repeated(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(LogRedaction::redact(text));
    reportSize(state, text.size());
}
BENCHMARK(BM_RedactUnclosedTags)
    ->RangeMultiplier(2)
    ->Range(5000, 160000)
    ->Unit(benchmark::kMillisecond);

// Other texts in which every opening looks ahead to the end.
void BM_RedactRepeatedOpenings(benchmark::State &state)
{
    static const QString units[] = {
        QStringLiteral("password=\""),       QStringLiteral("a://b:c@"),
        QStringLiteral("<![CDATA[<sig>"),    QStringLiteral("%3Ckey%3E"),
        QStringLiteral("\"token\":\"a\\\""), QStringLiteral("?Signature=1&"),
    };
    const QString text = units[state.range(0)].repeated(40000);
    state.SetLabel(units[state.range(0)].toStdString());
    for (auto _ : state)
        benchmark::DoNotOptimize(LogRedaction::redact(text));
    reportSize(state, text.size());
}
BENCHMARK(BM_RedactRepeatedOpenings)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

struct AnswerServer
{
    AnswerServer()
    {
        const QByteArray body = QByteArray("<key>").repeated(40000); // 200 KB
        server.route("GET", QStringLiteral("/answer"), TestHttpServer::Reply::text(200, body));
    }
    TestHttpServer server;
    QTemporaryDir dir;
};

AnswerServer &answerServer()
{
    static AnswerServer instance;
    return instance;
}

// One request whose answer is kept in memory; level 1 is the program's
// default threshold (trace off), level 0 writes the trace.
void BM_RequestWithHostileAnswer(benchmark::State &state)
{
    AnswerServer &peer = answerServer();
    Logger logger(peer.dir.filePath(QStringLiteral("corvane-%1.txt").arg(state.range(0))));
    logger.setLevel(static_cast<int>(state.range(0)));
    HttpConnection connection(&logger);
    const auto fetch = [&] {
        HttpRequest request(HttpMethod::Get, peer.server.url(QStringLiteral("/answer")));
        request.setAnswerToBuffer();
        QSharedPointer<HttpAnswer> answer;
        return connection.Execute(&request, answer).isOk() && answer->body().size() == 200000;
    };
    fetch();
    for (auto _ : state) {
        if (!fetch())
            state.SkipWithError("request failed");
    }
    state.SetLabel(state.range(0) == 0 ? "trace on" : "trace off");
}
BENCHMARK(BM_RequestWithHostileAnswer)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

QByteArray elementWithAttributes(qint64 count)
{
    QByteArray xml = "<r><e";
    for (qint64 i = 0; i < count; ++i)
        xml += " a" + QByteArray::number(i) + "=\"x\"";
    return xml + "/><v>end</v></r>";
}

void BM_XmlManyAttributes(benchmark::State &state)
{
    const QByteArray xml = elementWithAttributes(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(VXMLDocument(xml).text(QStringLiteral("r/v")));
    reportSize(state, xml.size());
}
BENCHMARK(BM_XmlManyAttributes)
    ->RangeMultiplier(4)
    ->Range(1250, 80000)
    ->Unit(benchmark::kMillisecond);

// The widest element the guard lets through, many times over: what TinyXML
// still has to do for an answer of the same size.
void BM_XmlAttributesAtTheBound(benchmark::State &state)
{
    QByteArray one = "<e";
    for (int i = 0; i < 64; ++i)
        one += " a" + QByteArray::number(i) + "=\"x\"";
    one += "/>";
    const QByteArray xml = "<r>" + one.repeated(state.range(0)) + "<v>end</v></r>";
    for (auto _ : state)
        benchmark::DoNotOptimize(VXMLDocument(xml).text(QStringLiteral("r/v")));
    reportSize(state, xml.size());
}
BENCHMARK(BM_XmlAttributesAtTheBound)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
