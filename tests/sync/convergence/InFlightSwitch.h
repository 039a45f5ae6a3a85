#pragma once

#include <QtGlobal>

#include <vector>

// Whether the test command runs the in-flight seeds and scenarios (changes
// made while the queue runs, stops and kills half-way): when InFlightInCi is
// true, or when CORVANE_CONVERGENCE_IN_FLIGHT is set. CORVANE_CONVERGENCE_SEEDS
// runs the in-flight seeds it names in any case.
inline constexpr bool InFlightInCi = true;

inline bool inFlightInCi()
{
    return InFlightInCi || !qEnvironmentVariableIsEmpty("CORVANE_CONVERGENCE_IN_FLIGHT");
}

// The seeds the test command runs: Seeds/ConvergenceTest (changes between
// syncs) and InFlight/InFlightConvergenceTest (changes, stops and kills while
// the queue runs). CORVANE_CONVERGENCE_SEEDS runs others instead.
inline const std::vector<quint64> CiSeeds = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
inline const std::vector<quint64> InFlightCiSeeds = {1, 2, 3, 4, 5, 6, 7, 9, 12};
