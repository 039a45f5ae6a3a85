/*
 * Defines the peers' logging category under the name the header gives.
 */
#include "tools/peers/PeerLog.h"

Q_LOGGING_CATEGORY(peerLog, peerLogCategory)
