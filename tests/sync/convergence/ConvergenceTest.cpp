// The randomized two-sided sync test: from a seed, an account on the double
// and a synced root, rounds of random changes on both sides with random
// faults, passes until nothing is left to do, and the invariants after each
// sync (see ConvergenceWorld). A failure names its seed and the shortest
// list of steps found that still fails.
//
// Two suites: Seeds/ConvergenceTest changes the sides between syncs only;
// InFlight/InFlightConvergenceTest also changes them while the queue runs,
// between the engine's steps, and stops or kills the engine half-way.
//
// CI runs the fixed seeds of InFlightSwitch.h. For a longer hunt:
//   CORVANE_CONVERGENCE_SEEDS=1000-1999 tests_sync --gtest_filter='Seeds/ConvergenceTest.*'
// (a range, or a comma-separated list, replays one seed; the same for
// 'InFlight/*'). CORVANE_CONVERGENCE_TRANSFERS sets the engine's parallel
// transfers (default 4). The shrinking of a failure stops after
// CORVANE_CONVERGENCE_SHRINK_SECONDS (default 120); CORVANE_CONVERGENCE_VERBOSE
// prints the steps of every seed, and a row of InFlightScenariosTest prints
// the steps it met and the engine's log (every line of it with
// CORVANE_SYNC_LOG_ALL set).
//
// A failure is of a kind (a lost version, a doubled document, a hidden item,
// sides apart); the shrinking keeps the worst kind the seed met, so that a
// loss does not shrink into a milder failure.
#include "tests/sync/convergence/ConvergenceWorld.h"
#include "tests/sync/convergence/InFlightSwitch.h"
#include "tests/sync/convergence/ScenarioGenerator.h"

#include <QElapsedTimer>

#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

namespace {

using Steps = std::vector<ScenarioStep>;

using Reach = ScenarioGenerator::Reach;
using Kind = ConvergenceWorld::FailureKind;

// The worst kind of what the last sync found failed.
Kind worstOf(const ConvergenceWorld &world)
{
    const std::set<Kind> kinds = world.lastFailureKinds();
    return kinds.empty() ? Kind::SidesApart : *kinds.begin();
}

std::vector<quint64> seeds(const std::vector<quint64> &fixed)
{
    const QString text = qEnvironmentVariable("CORVANE_CONVERGENCE_SEEDS");
    if (text.isEmpty())
        return fixed;
    std::vector<quint64> out;
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList range = part.split(QLatin1Char('-'));
        const quint64 first = range.first().trimmed().toULongLong();
        const quint64 last = range.size() > 1 ? range[1].trimmed().toULongLong() : first;
        for (quint64 seed = first; seed <= last; ++seed)
            out.push_back(seed);
    }
    return out;
}

std::string listOf(const Steps &steps)
{
    std::ostringstream out;
    for (const ScenarioStep &step : steps)
        out << "    " << step.describe() << "\n";
    return out.str();
}

int transfers()
{
    return qEnvironmentVariableIntValue("CORVANE_CONVERGENCE_TRANSFERS");
}

class ConvergenceTest : public ::testing::TestWithParam<quint64>
{
protected:
    // Draws and runs the scenario of a seed, recording the steps that
    // applied; stops at the first sync whose invariants fail.
    static std::string runSeed(quint64 seed, Reach reach, Steps &steps, std::string &log,
                               Kind &kind)
    {
        ScenarioGenerator generator(seed, reach);
        ConvergenceWorld world;
        if (!world.open(transfers()))
            return "the harness did not start";
        const auto record = [&](const ScenarioStep &step) {
            if (world.apply(step)) {
                steps.push_back(step);
                generator.noteApplied(step);
            }
        };
        const auto sync = [&] {
            steps.push_back(ScenarioStep());
            const std::string failure = world.sync();
            if (!failure.empty()) {
                log = world.logExcerpt();
                kind = worstOf(world);
            }
            return failure;
        };
        for (int count = generator.initialItemCount(); count > 0; --count)
            record(generator.initialItem(world.serverSide()));
        std::string failure = sync();
        for (int round = generator.roundCount(); failure.empty() && round > 0; --round) {
            generator.startRound();
            for (int count = generator.changeCount(); count > 0; --count) {
                const StepSide side = generator.drawSide();
                for (const ScenarioStep &step :
                     generator.changes(side, world.localSide(), world.serverSide()))
                    record(step);
            }
            if (generator.wantsFault())
                record(generator.fault());
            for (const ScenarioStep &step :
                 generator.inFlight(world.localSide(), world.serverSide()))
                record(step);
            failure = sync();
        }
        if (!qEnvironmentVariableIsEmpty("CORVANE_CONVERGENCE_VERBOSE")) {
            for (const std::string &fired : world.firedSteps())
                std::cerr << "seed " << seed << " met: " << fired << "\n";
        }
        world.close();
        return failure;
    }

    // Replays the steps; a failure counts only when it is of kind.
    static std::string replay(const Steps &steps, Kind kind, std::string &log)
    {
        ConvergenceWorld world;
        if (!world.open(transfers()))
            return std::string();
        std::string failure;
        for (const ScenarioStep &step : steps) {
            if (step.kind != StepKind::Sync) {
                world.apply(step);
                continue;
            }
            failure = world.sync();
            if (!failure.empty()) {
                log = world.logExcerpt();
                if (!world.lastFailureKinds().count(kind))
                    failure.clear();
                break;
            }
        }
        world.close();
        return failure;
    }

    // Leaves out ever smaller runs of steps as long as the rest still fails
    // with a failure of kind; the last sync always stays.
    static Steps shrink(Steps steps, Kind kind, std::string &failure, std::string &log)
    {
        const int seconds = qEnvironmentVariableIntValue("CORVANE_CONVERGENCE_SHRINK_SECONDS");
        const qint64 budgetMs = 1000 * qint64(seconds > 0 ? seconds : 120);
        QElapsedTimer clock;
        clock.start();
        for (size_t chunk = std::max<size_t>(1, steps.size() / 2); chunk > 0;) {
            bool shorter = false;
            for (size_t at = 0; at + 1 < steps.size() && clock.elapsed() < budgetMs;) {
                const size_t count = std::min(chunk, steps.size() - 1 - at);
                Steps candidate(steps.begin(), steps.begin() + at);
                candidate.insert(candidate.end(), steps.begin() + at + count, steps.end());
                std::string candidateLog;
                const std::string result = replay(candidate, kind, candidateLog);
                if (!result.empty()) {
                    steps = std::move(candidate);
                    failure = result;
                    log = candidateLog;
                    shorter = true;
                } else {
                    at += count;
                }
            }
            if (clock.elapsed() >= budgetMs)
                break;
            if (!shorter)
                chunk /= 2;
        }
        return steps;
    }

    static void runAndShrink(quint64 seed, Reach reach);
};

void ConvergenceTest::runAndShrink(quint64 seed, Reach reach)
{
    Steps steps;
    std::string log;
    Kind kind = Kind::SidesApart;
    std::string failure = runSeed(seed, reach, steps, log, kind);
    if (!qEnvironmentVariableIsEmpty("CORVANE_CONVERGENCE_VERBOSE"))
        std::cerr << "seed " << seed << " steps:\n" << listOf(steps) << std::flush;
    if (failure.empty())
        return;
    std::cerr << "seed " << seed << " fails (" << ConvergenceWorld::kindName(kind)
              << "): " << failure << "\nsteps:\n"
              << listOf(steps) << std::flush;
    const Steps shortest = shrink(steps, kind, failure, log);
    ADD_FAILURE() << "seed " << seed << " (" << ConvergenceWorld::kindName(kind) << "): " << failure
                  << "\nshortest steps found (" << shortest.size() << " of " << steps.size()
                  << "):\n"
                  << listOf(shortest) << "engine log (errors and conflicts):\n"
                  << log << "\nreplay with CORVANE_CONVERGENCE_SEEDS=" << seed;
}

TEST_P(ConvergenceTest, BothSidesConvergeAndNothingIsLost)
{
    runAndShrink(GetParam(), Reach::BetweenSyncs);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ConvergenceTest, ::testing::ValuesIn(seeds(CiSeeds)),
                         [](const auto &row) { return "Seed" + std::to_string(row.param); });

class InFlightConvergenceTest : public ConvergenceTest
{};

TEST_P(InFlightConvergenceTest, ChangesStopsAndKillsMidRunLoseNothing)
{
    if (qEnvironmentVariableIsEmpty("CORVANE_CONVERGENCE_SEEDS") && !inFlightInCi())
        GTEST_SKIP() << "in-flight seeds run with CORVANE_CONVERGENCE_IN_FLIGHT=1";
    runAndShrink(GetParam(), Reach::InFlight);
}

INSTANTIATE_TEST_SUITE_P(InFlight, InFlightConvergenceTest,
                         ::testing::ValuesIn(seeds(InFlightCiSeeds)),
                         [](const auto &row) { return "Seed" + std::to_string(row.param); });

} // namespace
