#pragma once

#include <QtGlobal>

// Whether the test command runs the in-flight seeds and scenarios (changes
// made while the queue runs, stops and kills half-way): when InFlightInCi is
// true, or when CORVANE_CONVERGENCE_IN_FLIGHT is set. CORVANE_CONVERGENCE_SEEDS
// runs the in-flight seeds it names in any case.
inline constexpr bool InFlightInCi = true;

inline bool inFlightInCi()
{
    return InFlightInCi || !qEnvironmentVariableIsEmpty("CORVANE_CONVERGENCE_IN_FLIGHT");
}
