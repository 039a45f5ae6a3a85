#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The program's readers of outside input, each as one fuzz target: a
// target takes one input and returns what went wrong with it, empty when
// nothing did. A crash, a sanitizer report or a time-out is a fault too.
// The same targets run under libFuzzer (one program each) and replay their
// seed corpora as ordinary tests.
namespace FuzzTargets {

using Target = std::string (*)(const std::uint8_t *data, std::size_t size);

struct NamedTarget
{
    const char *name; // also the name of its corpus folder
    Target target;
};

std::string xmlWrapper(const std::uint8_t *data, std::size_t size);
std::string answerParser(const std::uint8_t *data, std::size_t size);
std::string headers(const std::uint8_t *data, std::size_t size);
std::string downloadTarget(const std::uint8_t *data, std::size_t size);
std::string redaction(const std::uint8_t *data, std::size_t size);
std::string contentFile(const std::uint8_t *data, std::size_t size);
std::string channel(const std::uint8_t *data, std::size_t size);
std::string movedAsideRecord(const std::uint8_t *data, std::size_t size);
std::string createdAheadRecord(const std::uint8_t *data, std::size_t size);

const std::vector<NamedTarget> &all();

// What the program sets once at start before reading anything.
void prepareProcess();

} // namespace FuzzTargets
