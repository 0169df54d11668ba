#pragma once

// The fixed byte sequences the rebuilding writer emits, held as hex text and
// decoded by PdfRepair::WriteHex when written.

namespace fixedbytes {

// "%PDF-1.6" CR "%" E2 E3 CF D3 LF: 15 bytes, so "startxref 15" points past it.
inline constexpr char kHeader[] = "255044462D312E360D25E2E3CFD30A";
inline constexpr char kObjectEnd[] = "0D";
// A placeholder cross-reference table: the kit's opener rebuilds the real one.
inline constexpr char kTrailerHead[] = "787265660D0A3020320D0A3030303030303030303020363535333520660D0A30303030303030313232203030303030206E0D0A747261696C65720D0A3C3C2F526F6F7420";
inline constexpr char kTrailerTail[] = "203020522F53697A6520323E3E0D0A7374617274787265660D0A31350D0A2525454F460D0A";
inline constexpr char kNewCatalogHead[] = "2030206F626A0A3C3C2F54797065202F436174616C6F670A2F506167657320";
inline constexpr char kNewCatalogTail[] = "203020520A3E3E0A656E646F626A0A";
inline constexpr char kMemberHead[] = "2030206F626A0D";
inline constexpr char kMemberTail[] = "0D656E646F626A0D";
inline constexpr char kFlatRootHead[] = "2030206F626A0A3C3C0A2F54797065202F50616765730A2F436F756E7420";
inline constexpr char kMediaBoxKey[] = "0A2F4D65646961426F7820";
inline constexpr char kReferenceEnd[] = "2030205220";
inline constexpr char kKidsHead[] = "0A2F4B696473205B20";
inline constexpr char kFlatRootTail[] = "5D0A3E3E0A656E646F626A0A";

} // namespace fixedbytes
