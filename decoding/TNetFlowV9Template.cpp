#include "decoding/TNetFlowV9Template.h"

#include <algorithm>

namespace tallowmere {
namespace {

// Sizes of 1 to 8 bytes have the width of their largest number; other sizes show as many
// characters as they have bytes (text, decimal) or twice as many (hexadecimal).
int WidthFor(TV9Presentation presentation, unsigned byteSize) {
    if (byteSize >= 1 && byteSize <= 8) return WidthByByteSize(byteSize);
    return presentation == TV9Presentation::vpHex ? 2 * static_cast<int>(byteSize)
                                                  : static_cast<int>(byteSize);
}

TNetFlowV9TemplateField VocabularyField(std::uint16_t type, std::uint16_t length) {
    TNetFlowV9TemplateField field;
    field.FieldType = type;
    field.ByteSize = length;
    if (const TV9FieldType* row = FindV9FieldType(type)) {
        field.FieldName = row->Name;
        field.Presentation = row->Presentation;
        field.CharSize =
            row->DefaultSize != 0 ? row->CharSize : WidthFor(row->Presentation, length);
    } else {
        field.FieldName = "FIELD_" + std::to_string(type);
        field.Presentation = length <= 8 ? TV9Presentation::vpDecimal : TV9Presentation::vpHex;
        field.CharSize = WidthFor(field.Presentation, length);
    }
    return field;
}

TNetFlowV9TemplateField ScopeField(std::uint16_t scopeType, std::uint16_t length) {
    TNetFlowV9TemplateField field;
    field.FieldType = scopeType;
    field.FieldName = V9ScopeName(scopeType);
    field.ByteSize = length;
    field.Presentation = TV9Presentation::vpDecimal;
    field.CharSize = WidthFor(field.Presentation, length);
    return field;
}

// Field specifiers are (type, length) pairs of 4 bytes: count of them read from offset.
void AppendSpecifiers(const TBigEndianReader& record, std::size_t offset, std::size_t count,
                      bool scope, std::vector<TNetFlowV9TemplateField>& fields) {
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint16_t type = record.U16(offset + 4 * k);
        const std::uint16_t length = record.U16(offset + 4 * k + 2);
        fields.push_back(scope ? ScopeField(type, length) : VocabularyField(type, length));
    }
}

std::size_t SpecifiersIn(std::size_t bytes) {
    return (bytes + 3) / 4;
}

}  // namespace

std::unique_ptr<TNetFlowV9Template> TNetFlowV9Template::Create(const TBigEndianReader& record,
                                                               bool opt) {
    std::vector<TNetFlowV9TemplateField> fields;
    if (!opt) {
        if (!record.Holds(0, 4)) return nullptr;
        const std::size_t count = record.U16(2);
        const std::size_t length = 4 + 4 * count;
        if (length > record.Size()) return nullptr;
        fields.reserve(count);
        AppendSpecifiers(record, 4, count, false, fields);
        return std::make_unique<TNetFlowV9Template>(
            record.U16(0), static_cast<std::uint16_t>(length), std::move(fields));
    }
    if (!record.Holds(0, 6)) return nullptr;
    const std::size_t scopeLength = record.U16(2);
    const std::size_t optionLength = record.U16(4);
    const std::size_t scopes = SpecifiersIn(scopeLength);
    const std::size_t options = SpecifiersIn(optionLength);
    // Lengths that are not multiples of 4 make the last specifier reach past its part.
    const std::size_t length = 6 + scopeLength + optionLength;
    const std::size_t reach = std::max({length, 6 + 4 * scopes, 6 + scopeLength + 4 * options});
    if (reach > record.Size()) return nullptr;
    fields.reserve(scopes + options);
    AppendSpecifiers(record, 6, scopes, true, fields);
    AppendSpecifiers(record, 6 + scopeLength, options, false, fields);
    return std::make_unique<TNetFlowV9Template>(record.U16(0), static_cast<std::uint16_t>(length),
                                                std::move(fields));
}

TNetFlowV9Template::TNetFlowV9Template(std::uint16_t templateId, std::uint16_t templateLength,
                                       std::vector<TNetFlowV9TemplateField> fields)
    : FTemplateID(templateId), FTemplateLength(templateLength), FFields(std::move(fields)) {
    for (const TNetFlowV9TemplateField& field : FFields) FTotalFldSize += field.ByteSize;
}

const TNetFlowV9TemplateField* TNetFlowV9Template::GetField(int idx) const {
    if (idx < 0 || idx >= Count()) return nullptr;
    return &FFields[static_cast<std::size_t>(idx)];
}

THeaderList TNetFlowV9Template::Headers() const {
    THeaderList headers;
    headers.reserve(FFields.size());
    for (const TNetFlowV9TemplateField& field : FFields)
        headers.push_back({field.FieldName, field.CharSize});
    return headers;
}

}  // namespace tallowmere
