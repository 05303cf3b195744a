// Reads one member of a zip archive (an XLSX workbook) back through zlib, for the outputs' tests.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kvr {

inline uint32_t ZipLe(const std::vector<uint8_t>& B, size_t At, int Bytes) {
  uint32_t V = 0;
  for (int I = Bytes - 1; I >= 0; --I) V = (V << 8) | B.at(At + static_cast<size_t>(I));
  return V;
}

// The member Name of the zip archive Zip, inflated; empty when absent.
inline std::string ZipMember(const std::vector<uint8_t>& Zip, const std::string& Name) {
  for (size_t At = 0; At + 46 < Zip.size(); ++At) {
    if (ZipLe(Zip, At, 4) != 0x02014b50) continue;
    const uint32_t Method = ZipLe(Zip, At + 10, 2), Packed = ZipLe(Zip, At + 20, 4), Size = ZipLe(Zip, At + 24, 4);
    const uint32_t NameLength = ZipLe(Zip, At + 28, 2), Local = ZipLe(Zip, At + 42, 4);
    if (std::string(reinterpret_cast<const char*>(&Zip[At + 46]), NameLength) != Name) continue;
    const size_t Data = Local + 30 + ZipLe(Zip, Local + 26, 2) + ZipLe(Zip, Local + 28, 2);
    if (Method == 0) return std::string(reinterpret_cast<const char*>(&Zip[Data]), Size);
    std::string Out(Size, '\0');
    z_stream S{};
    inflateInit2(&S, -15);
    S.next_in = const_cast<Bytef*>(&Zip[Data]);
    S.avail_in = Packed;
    S.next_out = reinterpret_cast<Bytef*>(Out.data());
    S.avail_out = Size;
    const int Rc = inflate(&S, Z_FINISH);
    inflateEnd(&S);
    return Rc == Z_STREAM_END ? Out : std::string();
  }
  return {};
}

}  // namespace kvr
