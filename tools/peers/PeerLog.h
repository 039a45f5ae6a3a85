#pragma once

#include <QLoggingCategory>

// The peers' own log. A peer that fails while it is in use (an s3rver that
// died) says so with a critical message here: the test main turns those into
// a failure of the running test, a program prints them.
inline constexpr char peerLogCategory[] = "corvane.peers";
Q_DECLARE_LOGGING_CATEGORY(peerLog)
