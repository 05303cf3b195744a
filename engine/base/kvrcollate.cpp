/*
 * Compares and case-converts text under a collation number whose low 20 bits choose the locale.
 * With locale 0 the work goes to the engine's binary comparisons and case tables; otherwise
 * lengths are trimmed or cut first and the operating system's collator decides. The collator takes
 * aligned UTF-16, so 8-bit text is widened through the locale's code page and unaligned units are
 * copied, both into a scratch object that lives for the one comparison. The byte tables used for
 * widening are shared by all threads behind a mutex, with the last one used remembered per thread.
 */
#include "engine/base/kvrcollate.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "engine/base/kvrcharset.h"
#include "engine/base/kvrstring.h"
#include "platform/os/oscodepage.h"
#include "platform/os/oslocale.h"

namespace kvr {

namespace {

// A collation splits into bits 0-19 for the locale and bits 20-23 for the options; bit 20, ignore
// case, therefore lies inside OptionsMask as well.
constexpr int32_t LocaleMask = 0xFFFFF;
constexpr int32_t IgnoreCaseMask = 1 << 20;
constexpr int32_t OptionsMask = 0xF00000;

// The UTF-16 form of every byte of a single-byte code page, built once per code page.
using ByteTable = std::array<char16_t, 256>;

// nullptr for a multi-byte code page, whose bytes cannot be converted one by one.
const ByteTable* SingleByteTable(int32_t CodePage) {
  // Each thread remembers its last answer, a null one included, so a run of comparisons in one
  // code page takes the lock only once.
  thread_local int32_t LastCodePage = -1;
  thread_local const ByteTable* Last = nullptr;
  if (CodePage == LastCodePage) return Last;

  static std::mutex Guard;
  static std::map<int32_t, std::unique_ptr<ByteTable>> Tables;
  const ByteTable* Found = nullptr;
  {
    // The lock covers the lookup and the building. The table found may be read after the lock is
    // gone, because entries are not removed or replaced and a table stays at its heap address when
    // the map grows.
    std::lock_guard<std::mutex> Lock(Guard);
    auto It = Tables.find(CodePage);
    if (It == Tables.end()) {
      std::unique_ptr<ByteTable> Table;
      if (CodePageMaxCharSize(CodePage) == 1) {
        std::string Bytes(256, '\0');
        for (int I = 0; I < 256; ++I) Bytes[I] = static_cast<char>(I);
        const std::u16string Wide = AnsiToUnicode(Bytes, CodePage);
        if (Wide.size() == 256) {
          Table = std::make_unique<ByteTable>();
          std::copy(Wide.begin(), Wide.end(), Table->begin());
        }
      }
      // A null table is stored too, so a code page that cannot have one is examined only once.
      It = Tables.emplace(CodePage, std::move(Table)).first;
    }
    Found = It->second.get();
  }
  LastCodePage = CodePage;
  Last = Found;
  return Found;
}

// UTF-16 text made for a comparison, kept on the stack when short.
class WideScratch {
 public:
  const char16_t* Data() const { return FData; }
  int32_t Length() const { return FLen; }

 protected:
  // Up to 256 units fit in the object and longer text goes to the heap. FData may point into the
  // object's own array, so an instance must not be copied or moved.
  char16_t* Room(int32_t Len) {
    if (Len <= static_cast<int32_t>(FInline.size())) return FInline.data();
    FHeap.resize(static_cast<size_t>(Len));
    return FHeap.data();
  }
  std::array<char16_t, 256> FInline;
  std::u16string FHeap;
  const char16_t* FData = nullptr;
  int32_t FLen = 0;
};

// An 8-bit text read as UTF-16.
class WideOfAnsi : public WideScratch {
 public:
  // A single-byte code page gives one unit per byte. In a multi-byte one several bytes can form
  // one character, so the length is taken from the converted text.
  WideOfAnsi(const char* Buf, int32_t Len, int32_t CodePage) {
    if (Len <= 0) return;
    if (const ByteTable* Table = SingleByteTable(CodePage)) {
      char16_t* Out = Room(Len);
      for (int32_t I = 0; I < Len; ++I) Out[I] = (*Table)[static_cast<uint8_t>(Buf[I])];
      FData = Out;
      FLen = Len;
    } else {
      FHeap = AnsiToUnicode(std::string_view(Buf, static_cast<size_t>(Len)), CodePage);
      FData = FHeap.data();
      FLen = static_cast<int32_t>(FHeap.size());
    }
  }
};

// UTF-16 units at any address as an aligned buffer: in place when aligned, else copied.
class AlignedWide : public WideScratch {
 public:
  // Aligned input is only pointed at, so the caller's buffer must outlive this object.
  AlignedWide(const void* Buf, int32_t Len) {
    if (Len <= 0) return;
    FLen = Len;
    if (reinterpret_cast<uintptr_t>(Buf) % alignof(char16_t) == 0) {
      FData = static_cast<const char16_t*>(Buf);
      return;
    }
    char16_t* Out = Room(Len);
    std::memcpy(Out, Buf, static_cast<size_t>(Len) * 2);
    FData = Out;
  }
};

// The lengths the locale comparison sees: cut to MaxLength, or without trailing blanks.
template <class C>
int32_t EffectiveLength(const C* Buf, int32_t Len, int32_t MaxLength) {
  // Takes the four characters of "ab" and two blanks to 2 with MaxLength 0 and to 3 with MaxLength
  // 3, where the third, a blank, counts.
  if (Len <= 0) return 0;
  if (MaxLength > 0) return std::min(Len, MaxLength);
  if constexpr (sizeof(C) == 1) {
    return AnsiBufTrimmedLength(Buf, Len);
  } else {
    return WideBufTrimmedLength(Buf, Len);
  }
}

// Drops the bits above 23 and sets bit 20 when asked; a bit 20 already in Collation stays, since
// the options mask covers it.
int32_t LocaleCollation(int32_t Collation, bool CaseInsensitive) {
  return (Collation & (LocaleMask | OptionsMask)) | (CaseInsensitive ? IgnoreCaseMask : 0);
}

template <class Table>
std::u16string MapThrough(std::u16string_view Text, const Table& Map) {
  std::u16string Out(Text);
  // A 16-bit unit can index all 65,536 entries, so no range test is needed, and mapping unit by
  // unit keeps the length.
  for (char16_t& C : Out) C = Map[C];
  return Out;
}

}  // namespace

std::u16string CharacterSetName(int32_t CharacterSet) {
  switch (CharacterSet) {
    case 0:
      return u"ANSI";
    case 1:
      return u"Unicode";
    default:
      return u"Unknown";
  }
}

int32_t CharacterSetCharSize(int32_t CharacterSet) {
  switch (CharacterSet) {
    case 0:
      return 1;
    case 1:
      return 2;
    default:
      return 0;
  }
}

int32_t CompareStrCollated(int32_t Collation, std::u16string_view S1, std::u16string_view S2,
                           int32_t MaxLength, bool CaseInsensitive) {
  return CompareWideBufCollated(Collation, S1.data(), static_cast<int32_t>(S1.size()), S2.data(),
                                static_cast<int32_t>(S2.size()), MaxLength, CaseInsensitive);
}

int32_t CompareWideBufCollated(int32_t Collation, const char16_t* Buf1, int32_t Len1, const char16_t* Buf2,
                               int32_t Len2, int32_t MaxLength, bool CaseInsensitive) {
  const bool IgnoreCase = CaseInsensitive || (Collation & IgnoreCaseMask) != 0;
  // Without a locale only bit 20 of the options has an effect; bits 21 to 23 are not passed on.
  if ((Collation & LocaleMask) == 0)
    return CompareWideBufBinary(Buf1, Len1, Buf2, Len2, MaxLength, IgnoreCase);
  return OSCompareCollated(LocaleCollation(Collation, IgnoreCase), Buf1,
                           EffectiveLength(Buf1, Len1, MaxLength), Buf2,
                           EffectiveLength(Buf2, Len2, MaxLength));
}

int32_t CompareWideBytesCollated(int32_t Collation, const void* Buf1, int32_t Len1, const void* Buf2, int32_t Len2,
                                 int32_t MaxLength, bool CaseInsensitive) {
  const bool IgnoreCase = CaseInsensitive || (Collation & IgnoreCaseMask) != 0;
  // This test comes before the copies, so binary collations are compared where they lie whatever
  // the alignment.
  if ((Collation & LocaleMask) == 0) return CompareWideBytesBinary(Buf1, Len1, Buf2, Len2, MaxLength, IgnoreCase);
  const AlignedWide W1(Buf1, Len1);
  const AlignedWide W2(Buf2, Len2);
  return CompareWideBufCollated(Collation, W1.Data(), W1.Length(), W2.Data(), W2.Length(), MaxLength,
                                CaseInsensitive);
}

// On a cache line of its own: every stored key compare runs its loop, whose speed otherwise moves
// with where the linker places it (by a quarter between two builds of unchanged code).
[[gnu::aligned(64)]] int32_t CompareAnsiBufCollated(int32_t Collation, const char* Buf1, int32_t Len1,
                                                    const char* Buf2, int32_t Len2, int32_t MaxLength,
                                                    bool CaseInsensitive) {
  const bool IgnoreCase = CaseInsensitive || (Collation & IgnoreCaseMask) != 0;
  const int32_t Locale = Collation & LocaleMask;
  if (Locale == 0) return CompareAnsiBufBinary(Buf1, Len1, Buf2, Len2, MaxLength, IgnoreCase);
  const int32_t CodePage = OSLocaleAnsiCodePage(Locale);
  // Trimming and cutting come before the conversion because MaxLength counts bytes here; after
  // widening it would count characters, which differ in a multi-byte code page.
  const WideOfAnsi W1(Buf1, EffectiveLength(Buf1, Len1, MaxLength), CodePage);
  const WideOfAnsi W2(Buf2, EffectiveLength(Buf2, Len2, MaxLength), CodePage);
  return OSCompareCollated(LocaleCollation(Collation, IgnoreCase), W1.Data(), W1.Length(), W2.Data(),
                           W2.Length());
}

std::u16string LocaleUpperCase(int32_t Collation, std::u16string_view Text) {
  // Only the locale bits are looked at, so a collation with options but no locale still uses the
  // engine's table.
  const int32_t Locale = Collation & LocaleMask;
  return Locale == 0 ? MapUpperCase(Text) : OSUpperCase(Locale, Text);
}

std::u16string LocaleLowerCase(int32_t Collation, std::u16string_view Text) {
  const int32_t Locale = Collation & LocaleMask;
  return Locale == 0 ? MapLowerCase(Text) : OSLowerCase(Locale, Text);
}

std::u16string MapUpperCase(std::u16string_view Text) {
  return MapThrough(Text, UpperCaseMap);
}

std::u16string MapLowerCase(std::u16string_view Text) {
  return MapThrough(Text, LowerCaseMap);
}

}  // namespace kvr
