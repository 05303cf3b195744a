/*
 * Converts between UTF-8 and UTF-16 and finds cut lengths that keep a surrogate pair whole. Each
 * conversion decodes one code point, replaces malformed input with U+FFFD instead of reporting an
 * error, and leaves the encoding to an Append helper, which does no checking of its own.
 */
#include "platform/rtl/rtlutf.h"

#include <cstdint>

namespace kvr {

namespace {

void AppendUtf8(std::string& Out, char32_t C) {
  if (C < 0x80) {
    Out += static_cast<char>(C);
  } else if (C < 0x800) {
    Out += static_cast<char>(0xC0 | (C >> 6));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else if (C < 0x10000) {
    // U+20AC becomes E2 82 AC.
    Out += static_cast<char>(0xE0 | (C >> 12));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (C >> 18));
    Out += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  }
}

void AppendUtf16(std::u16string& Out, char32_t C) {
  if (C < 0x10000) {
    Out += static_cast<char16_t>(C);
  } else {
    // U+1F600 leaves 0xF600, whose upper and lower ten bits give D83D DE00.
    C -= 0x10000;
    Out += static_cast<char16_t>(0xD800 + (C >> 10));
    Out += static_cast<char16_t>(0xDC00 + (C & 0x3FF));
  }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view Text) {
  std::u16string Out;
  // Enough for the whole result, since no sequence yields more units than it has bytes.
  Out.reserve(Text.size());
  const size_t N = Text.size();
  size_t I = 0;
  while (I < N) {
    const uint8_t B = static_cast<uint8_t>(Text[I]);
    int Extra;
    char32_t C;
    // The smallest value that needs this length; it rejects overlong forms such as C0 80, which
    // decodes to 0.
    char32_t Min;
    if (B < 0x80) {
      Out += static_cast<char16_t>(B);
      ++I;
      continue;
    } else if ((B & 0xE0) == 0xC0) {
      Extra = 1, C = B & 0x1F, Min = 0x80;
    } else if ((B & 0xF0) == 0xE0) {
      Extra = 2, C = B & 0x0F, Min = 0x800;
    } else if ((B & 0xF8) == 0xF0) {
      Extra = 3, C = B & 0x07, Min = 0x10000;
    } else {
      Out += u'\uFFFD';
      ++I;
      continue;
    }
    size_t J = I + 1;
    bool Ok = true;
    for (int K = 0; K < Extra; ++K, ++J) {
      if (J >= N || (static_cast<uint8_t>(Text[J]) & 0xC0) != 0x80) {
        Ok = false;
        break;
      }
      C = (C << 6) | (static_cast<uint8_t>(Text[J]) & 0x3F);
    }
    if (!Ok) {
      Out += u'\uFFFD';
      // Only the lead byte is skipped, so E2 41 gives U+FFFD and then "A".
      ++I;
      continue;
    }
    if (C < Min || C > 0x10FFFF || (C >= 0xD800 && C <= 0xDFFF)) {
      Out += u'\uFFFD';
      // The sequence is complete but its value is not allowed, so all its bytes become one U+FFFD.
      I = J;
      continue;
    }
    AppendUtf16(Out, C);
    I = J;
  }
  return Out;
}

std::string Utf16ToUtf8(std::u16string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  const size_t N = Text.size();
  for (size_t I = 0; I < N; ++I) {
    char32_t C = Text[I];
    if (C >= 0xD800 && C <= 0xDBFF && I + 1 < N && Text[I + 1] >= 0xDC00 && Text[I + 1] <= 0xDFFF) {
      C = 0x10000 + ((C - 0xD800) << 10) + (Text[I + 1] - 0xDC00);
      ++I;
    } else if (C >= 0xD800 && C <= 0xDFFF) {
      C = 0xFFFD;
    }
    AppendUtf8(Out, C);
  }
  return Out;
}

size_t Utf16CutLength(std::u16string_view Text, size_t Count) {
  if (Count >= Text.size()) return Text.size();
  // Text[Count] is readable because of the check above. For "a" and a pair, Count 2 gives 1.
  if (Count > 0 && Text[Count - 1] >= 0xD800 && Text[Count - 1] <= 0xDBFF && Text[Count] >= 0xDC00 &&
      Text[Count] <= 0xDFFF)
    return Count - 1;
  return Count;
}

}  // namespace kvr
