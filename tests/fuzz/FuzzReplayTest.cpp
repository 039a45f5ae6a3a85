/*
 * Replays every saved fuzz input as an ordinary test, one test per file in each target's corpus
 * folder, and checks that every target has at least one seed. Inputs too large to keep as files
 * are built in code and run through their targets by name. A content file 50000 levels deep must
 * be refused, leave no rooms, and log the refusal.
 */
#include "core/base/Logger.h"
#include "core/model/AccountContent.h"
#include "core/model/FileDatabase.h"
#include "tests/fuzz/FuzzTargets.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One corpus file with the target that must accept it.
struct Input
{
    FuzzTargets::NamedTarget target;
    QString path;
};

// Lets googletest show a failing input by its file path.
void PrintTo(const Input &input, std::ostream *os)
{
    *os << input.path.toStdString();
}

// Lists files in name order, so test order stays stable; a target with no folder contributes no
// inputs here, and the seed check below catches that.
std::vector<Input> corpusInputs()
{
    std::vector<Input> inputs;
    for (const FuzzTargets::NamedTarget &target : FuzzTargets::all()) {
        const QString folder =
            QStringLiteral(CORVANE_FUZZ_CORPUS_DIR "/") + QString::fromLatin1(target.name);
        QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
        for (const QString &file : files)
            inputs.push_back({target, folder + QLatin1Char('/') + file});
    }
    return inputs;
}

// googletest names allow only letters, digits and underscores, so every other character becomes
// '_'; file "seed-1.xml" of xml_wrapper gives "xml_wrapper_seed_1_xml".
std::string testName(const Input &input)
{
    std::string name = input.target.name + std::string("_");
    for (const char c : QDir(input.path).dirName().toStdString())
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// Repeats the process setup before each run, as LLVMFuzzerInitialize would.
std::string run(const FuzzTargets::NamedTarget &target, const QByteArray &bytes)
{
    FuzzTargets::prepareProcess();
    return target.target(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                         static_cast<std::size_t>(bytes.size()));
}

// An unknown name comes back with a null target pointer.
FuzzTargets::NamedTarget targetNamed(const char *name)
{
    for (const FuzzTargets::NamedTarget &target : FuzzTargets::all()) {
        if (std::string(target.name) == name)
            return target;
    }
    return {name, nullptr};
}

class CorpusReplay : public ::testing::TestWithParam<Input>
{};

// Every seed and every input a fuzz run found worth keeping.
TEST_P(CorpusReplay, InputPassesItsTarget)
{
    QFile file(GetParam().path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(run(GetParam().target, file.readAll()), std::string());
}

INSTANTIATE_TEST_SUITE_P(Fuzz, CorpusReplay, ::testing::ValuesIn(corpusInputs()),
                         [](const ::testing::TestParamInfo<Input> &param) {
                             return testName(param.param);
                         });

TEST(CorpusReplay, EveryTargetHasSeeds)
{
    for (const FuzzTargets::NamedTarget &target : FuzzTargets::all()) {
        const QDir folder(QStringLiteral(CORVANE_FUZZ_CORPUS_DIR "/") +
                          QString::fromLatin1(target.name));
        EXPECT_FALSE(folder.entryList(QDir::Files).isEmpty()) << target.name;
    }
}

// The report's hostile inputs, too large to keep as files: each took
// seconds to minutes (or crashed) before.
TEST(FuzzReproducers, HostileInputsPassTheirTargets)
{
    // 80000 attributes on one element, far past the per-element bound of 64.
    QByteArray attributes = "<r><e";
    for (int i = 0; i < 80000; ++i)
        attributes += " a" + QByteArray::number(i) + "=\"x\"";
    attributes += "/></r>";
    const struct
    {
        const char *target;
        QByteArray input;
    } cases[] = {
        {"redaction", QByteArray("<key>").repeated(40000)},
        {"redaction", QByteArray("password=\"").repeated(20000)},
        {"xml_wrapper", attributes},
        {"answer_parser", attributes},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(run(targetNamed(c.target), c.input), std::string());
    }
}

// A file this deep once overflowed the reader's stack.
TEST(FuzzReproducers, ADeepContentFileIsRefusedCleanly)
{
    const QString dir = TestEnvironment::makeDir(QStringLiteral("deep-content"));
    const QString path = dir + QStringLiteral("/content.xml");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Neither the room nor the 50000 folders are ever closed, so the file is both too deep and
        // malformed.
        file.write("<account><room id=\"r\" name=\"n\" service=\"s\">");
        file.write(QByteArray("<folder id=\"f\" name=\"x\">").repeated(50000));
    }
    Logger logger(dir + QStringLiteral("/corvane.txt"));
    FileDatabase database(&logger);
    database.setPath(path);
    AccountContent content;
    // The read must fail and leave the content with no rooms.
    EXPECT_FALSE(database.readAccount(content));
    EXPECT_TRUE(content.rooms().isEmpty());
    QFile log(logger.path());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // The log must name the reader, showing the refusal was recorded rather than silent.
    EXPECT_TRUE(log.readAll().contains("FileDatabase::read")) << "the refusal is logged";
}

} // namespace
