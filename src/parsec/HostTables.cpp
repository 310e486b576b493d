#include "parsec/HostTables.h"

#include "automation/DriverError.h"
#include "automation/ResultCodes.h"
#include "automation/TextConversion.h"
#include "parsec/ParsecTexts.h"

namespace nc {

namespace {

// A host table: two dimensions, the first the column, the second the row.
const VariantArray& TableOf(const Variant& value) {
  const Variant& v = value.Deref();
  if (!v.IsArray() || v.Array().DimCount() != 2) throw DriverError(parsec_text::kTableNotTwoDimensional);
  return v.Array();
}

// Element [column, row] of a row the caller knows is there; a column beyond the table
// counts as empty.
const Variant& Cell(const VariantArray& table, std::int32_t column, std::int32_t row) {
  static const Variant kEmpty;
  if (column < table.Lower(0) || column > table.Upper(0)) return kEmpty;
  return table.At(column, row).Deref();
}

// The same where the row may be missing too: a row beyond the table counts as empty.
const Variant& CellOrEmpty(const VariantArray& table, std::int32_t column, std::int32_t row) {
  static const Variant kEmpty;
  if (row < table.Lower(1) || row > table.Upper(1)) return kEmpty;
  return Cell(table, column, row);
}

std::uint8_t LowByte(std::int32_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

// Rows run along the second dimension, counted wide: a table may end at the top of the
// 32-bit range.
template <typename Each>
void ForEachRow(const VariantArray& table, Each each) {
  for (std::int64_t row = table.Lower(1); row <= table.Upper(1); ++row) each(static_cast<std::int32_t>(row));
}

}  // namespace

std::int32_t ReadCardRows(const Variant& data, std::vector<TCardRow>& rows) {
  const VariantArray& table = TableOf(data);
  std::int32_t code = err::kOk;
  ForEachRow(table, [&](std::int32_t j) {
    TCardRow row;
    if (!TryParseUInt32(Cell(table, 0, j).ToText(), row.Card)) code = err::kBadParameters;
    const VariantArray& values = TableOf(Cell(table, 1, j));
    const std::int64_t count = values.Upper(1) - values.Lower(1) + 1;
    row.Value1 = count >= 1 ? LowByte(CellOrEmpty(values, 0, 0).ToInt32()) : 0;
    row.Value2 = count >= 2 ? LowByte(CellOrEmpty(values, 0, 1).ToInt32()) : 0;
    row.Flags = static_cast<std::uint8_t>(0x80 | (Cell(table, 3, j).ToBool() ? 0x04 : 0));
    rows.push_back(row);
  });
  return code;
}

void ReadTimeProfileRows(const Variant& data, std::vector<TTimeProfileRow>& rows) {
  const VariantArray& table = TableOf(data);
  ForEachRow(table, [&](std::int32_t j) {
    TTimeProfileRow row;
    row.Profile = LowByte(ParseInt32Def(Cell(table, 0, j).ToText(), 0));
    row.DayMask = 0x80;
    for (std::int32_t day = 1; day <= 6; ++day)
      if (Cell(table, day, j).ToBool()) row.DayMask |= static_cast<std::uint8_t>(1 << day);
    if (Cell(table, 7, j).ToBool()) row.DayMask |= 0x01;
    row.T1 = Cell(table, 8, j).ToDate();
    row.T2 = Cell(table, 9, j).ToDate();
    row.T3 = Cell(table, 10, j).ToDate();
    row.T4 = Cell(table, 11, j).ToDate();
    rows.push_back(row);
  });
}

void ReadHolidayRows(const Variant& data, std::vector<TDateTime>& rows) {
  const Variant& dates = data.Deref();
  if (dates.Array().DimCount() != 1) throw DriverError(parsec_text::kHolidaysNotOneDimensional);
  for (const Variant& element : dates.Array().Elements()) rows.push_back(element.Deref().ToDate());
}

}  // namespace nc
