#pragma once

#include <string_view>

namespace installer::token {

// The representative of a character's case-folding orbit: characters that differ only in case,
// such as 'K', 'k' and U+212A KELVIN SIGN, share one. Covers ASCII, Latin-1 and Latin Extended,
// Greek, Cyrillic, Armenian and the special orbits of simple case folding (long s, Kelvin and
// Angstrom signs, final sigma, the Greek symbol variants, capital sharp s).
char32_t FoldCase(char32_t rune);

// Whether two UTF-8 texts are equal under simple case folding, character by character.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace installer::token
