/*
 * Holds the list of named fuzz targets and the process setup shared by the libFuzzer entry and the
 * replay tests.
 */
#include "tests/fuzz/FuzzTargets.h"

#include <tinyxml.h>

namespace FuzzTargets {

const std::vector<NamedTarget> &all()
{
    // Built once on first call; replay tests look up targets by these names.
    static const std::vector<NamedTarget> targets{
        {"xml_wrapper", &xmlWrapper},
        {"answer_parser", &answerParser},
        {"headers", &headers},
        {"download_target", &downloadTarget},
        {"redaction", &redaction},
        {"content_file", &contentFile},
        {"channel", &channel},
        {"moved_aside_record", &movedAsideRecord},
        {"created_ahead_record", &createdAheadRecord},
    };
    return targets;
}

void prepareProcess()
{
    // Keeps text spaces, as the program does at start.
    TiXmlBase::SetCondenseWhiteSpace(false);
}

} // namespace FuzzTargets
