#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <QString>

// The byte-level alphabet of GPT-2 style BPE vocabularies: every byte has a
// printable stand-in character, so a vocabulary stored as JSON text can name
// arbitrary byte strings.
namespace ByteLevel {

// The stand-in characters of `bytes`, one per byte.
QString fromBytes(std::string_view bytes);

// The bytes that `text` stands for; nullopt when a character is not in the
// alphabet.
std::optional<std::string> toBytes(QStringView text);

} // namespace ByteLevel
