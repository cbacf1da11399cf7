#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/text.h"

// The header fields of a response head: its lines after the status line, up
// to the empty line. Field names match in any letter case.

// The value of the last field called `name` (given in lower case), blanks
// trimmed; none when there is no such field.
std::optional<Text> HeaderValue(const std::vector<Text>& fields, const Text& name);

// The body length the head announces; none when there is no Content-Length or
// it is unreadable: not plain decimal digits, more than 18 of them, or several
// fields that disagree.
std::optional<int64_t> ContentLength(const std::vector<Text>& fields);
