/*
 * Turns the bytes of a template record into a field list and the tables needed to read data
 * records with it. Create handles the V9 layout and CreateIpfix the IPFIX one; both check bounds
 * before they read, build each field with the helpers above them, and pass the list to the
 * constructor. The constructor derives the record size, the steps and the time positions from the
 * fields. KeepRecord runs last, since it copies as many bytes as the template length set by then.
 */
#include "decoding/templates/TNetFlowV9Template.h"

#include <algorithm>

#include "decoding/templates/V9FieldText.h"

namespace tallowmere {
namespace {

// IPFIX: the length that announces a field of variable length, and the bit of an element ID
// that says an enterprise number follows its specifier.
constexpr std::uint16_t VariableLength = 65535;
constexpr std::uint16_t EnterpriseBit = 0x8000;
// A field of variable length has no size to take a width from; most such fields are names.
constexpr int VariableWidth = 64;

// Sizes of 1 to 8 bytes have the width of their largest number; other sizes show as many
// characters as they have bytes (text, decimal) or twice as many (hexadecimal).
int WidthFor(TV9Presentation presentation, unsigned byteSize) {
    // For example, 16 bytes give 32 characters as hexadecimal and 16 in other presentations.
    if (byteSize >= 1 && byteSize <= 8) return WidthByByteSize(byteSize);
    return presentation == TV9Presentation::vpHex ? 2 * static_cast<int>(byteSize)
                                                  : static_cast<int>(byteSize);
}

// A field named by its vocabulary row, or "FIELD_" and its type without one. A variable
// length (IPFIX) takes the width of a name unless the row gives one.
TNetFlowV9TemplateField VocabularyField(const TV9FieldType* row, std::uint16_t type,
                                        std::uint16_t length, bool variable = false) {
    TNetFlowV9TemplateField field;
    field.FieldType = type;
    // The announced 65535 is a marker, not a size. Storing 0 keeps it out of the sums and offsets
    // made from ByteSize.
    field.ByteSize = variable ? 0 : length;
    field.Variable = variable;
    if (row != nullptr) {
        field.FieldName = row->Name;
        field.Presentation = row->Presentation;
    } else {
        field.FieldName = "FIELD_" + std::to_string(type);
        // A number of up to 8 bytes can be shown as decimal. So an unknown type of 4 bytes is
        // decimal, while one of 16 bytes or of variable length is hexadecimal.
        field.Presentation =
            length <= 8 && !variable ? TV9Presentation::vpDecimal : TV9Presentation::vpHex;
    }
    // A row with a default size sets the width itself, whatever length the template gives;
    // otherwise the width follows from the actual length.
    if (row != nullptr && row->DefaultSize != 0) {
        field.CharSize = row->CharSize;
    } else {
        field.CharSize = variable ? VariableWidth : WidthFor(field.Presentation, length);
    }
    return field;
}

TNetFlowV9TemplateField VocabularyField(std::uint16_t type, std::uint16_t length) {
    return VocabularyField(FindV9FieldType(type), type, length);
}

// An IPFIX field specifier: IANA elements by the IPFIX vocabulary, enterprise elements by
// their number and ID, as hexadecimal, since nothing here knows what they hold.
TNetFlowV9TemplateField IpfixField(std::uint16_t id, std::uint16_t length, bool enterprise,
                                   std::uint32_t enterpriseNumber, bool scope) {
    const bool variable = length == VariableLength;
    TNetFlowV9TemplateField field;
    if (enterprise) {
        field.FieldType = id;
        field.Enterprise = enterpriseNumber;
        field.FieldName = std::to_string(enterpriseNumber);
        field.FieldName.insert(0, 1, 'E');
        field.FieldName.append(1, '_').append(std::to_string(id));
        field.ByteSize = variable ? 0 : length;
        field.Variable = variable;
        field.Presentation = TV9Presentation::vpHex;
        // Two digits per byte at every size, without the special case WidthFor has for 1 to 8
        // bytes: 4 bytes take 8 characters.
        field.CharSize = variable ? VariableWidth : 2 * static_cast<int>(length);
    } else {
        field = VocabularyField(FindIpfixFieldType(id), id, length, variable);
    }
    // Set apart by name only: a scope element keeps the type, size and presentation it would have
    // as an ordinary field.
    if (scope) field.FieldName.insert(0, "Scope: ");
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
    // No bounds are checked here; the caller must have made sure that 4 * count bytes from offset
    // are present.
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint16_t type = record.U16(offset + 4 * k);
        const std::uint16_t length = record.U16(offset + 4 * k + 2);
        fields.push_back(scope ? ScopeField(type, length) : VocabularyField(type, length));
    }
}

// The form of a field's text, as AppendData writes it: any length of a number, address or
// time gives that kind's text (missing bytes read as zeros, a longer number by its last 8).
TFieldKind KindOf(const TNetFlowV9TemplateField& field) {
    switch (field.Presentation) {
        case TV9Presentation::vpText:
            return TFieldKind::fkText;
        case TV9Presentation::vpDecimal:
            return TFieldKind::fkDecimal;
        case TV9Presentation::vpHex:
            return TFieldKind::fkHex;
        case TV9Presentation::vpIPv4:
            return TFieldKind::fkIPv4;
        case TV9Presentation::vpIPv6:
            return TFieldKind::fkIPv6;
        case TV9Presentation::vpMac:
            return TFieldKind::fkMac;
        case TV9Presentation::vpEnum:
            return TFieldKind::fkName;
        case TV9Presentation::vpTimestamp:
        case TV9Presentation::vpSeconds:
        case TV9Presentation::vpMilliseconds:
        case TV9Presentation::vpNtpTime:
            return TFieldKind::fkTime;
        case TV9Presentation::vpSysUpTime:
            return TFieldKind::fkTimeOrEmpty;
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new presentation is not handled.
    return TFieldKind::fkText;
}

// The bytes of a decimal field's number: its length up to 8 (0 bytes read as the number 0),
// 8 for a variable length.
std::uint8_t NumberBytes(const TNetFlowV9TemplateField& field) {
    if (field.Presentation != TV9Presentation::vpDecimal) return 0;
    if (field.Variable || field.ByteSize > 8) return 8;
    return static_cast<std::uint8_t>(std::max<std::uint16_t>(field.ByteSize, 1));
}

std::size_t SpecifiersIn(std::size_t bytes) {
    // Rounds up, so a part of 5 bytes counts as 2 specifiers and one of 0 bytes as none.
    return (bytes + 3) / 4;
}

}  // namespace

std::unique_ptr<TNetFlowV9Template> TNetFlowV9Template::Create(const TBigEndianReader& record,
                                                               bool opt) {
    std::vector<TNetFlowV9TemplateField> fields;
    if (!opt) {
        if (!record.Holds(0, 4)) return nullptr;
        const std::size_t count = record.U16(2);
        // The ID and the count take 4 bytes and each specifier 4 more: 3 fields make a record of
        // 16 bytes. A count of 0 passes and gives a template without fields.
        const std::size_t length = 4 + 4 * count;
        if (length > record.Size()) return nullptr;
        fields.reserve(count);
        AppendSpecifiers(record, 4, count, false, fields);
        auto tpl = std::make_unique<TNetFlowV9Template>(
            record.U16(0), static_cast<std::uint16_t>(length), std::move(fields));
        tpl->KeepRecord(record);
        return tpl;
    }
    if (!record.Holds(0, 6)) return nullptr;
    const std::size_t scopeLength = record.U16(2);
    const std::size_t optionLength = record.U16(4);
    const std::size_t scopes = SpecifiersIn(scopeLength);
    const std::size_t options = SpecifiersIn(optionLength);
    // Lengths that are not multiples of 4 make the last specifier reach past its part.
    const std::size_t length = 6 + scopeLength + optionLength;
    // The furthest byte any specifier touches, which can lie beyond the record's own length. With
    // a scope length of 4 and an option length of 6, length is 16, but the second option specifier
    // ends at 6 + 4 + 8 = 18, so 18 bytes must be present.
    const std::size_t reach = std::max({length, 6 + 4 * scopes, 6 + scopeLength + 4 * options});
    if (reach > record.Size()) return nullptr;
    fields.reserve(scopes + options);
    AppendSpecifiers(record, 6, scopes, true, fields);
    // The options start where the announced scope length ends, not after the rounded-up last scope
    // specifier, so the two reads may overlap.
    AppendSpecifiers(record, 6 + scopeLength, options, false, fields);
    auto tpl = std::make_unique<TNetFlowV9Template>(
        record.U16(0), static_cast<std::uint16_t>(length), std::move(fields), true);
    tpl->KeepRecord(record);
    return tpl;
}

TIpfixTemplateRecord TNetFlowV9Template::CreateIpfix(const TBigEndianReader& record, bool opt) {
    TIpfixTemplateRecord out;
    // Moves out into the result, so each use must return at once. A TemplateId already read stays
    // in the refused record.
    const auto refuse = [&out](std::string problem) {
        out.Kind = TIpfixTemplateRecord::irRefused;
        out.Problem = std::move(problem);
        return std::move(out);
    };
    if (!record.Holds(0, 4)) return refuse("a template record is cut short by the set's end");
    out.TemplateId = record.U16(0);
    const std::size_t count = record.U16(2);
    const std::string which = "template " + std::to_string(out.TemplateId);
    // This must come before the check for IDs below 256, because with a count of 0 the small IDs 0
    // and 2 or 3 have meanings of their own. ID 2 withdraws all in a template set and ID 3 in an
    // options set; the other one of the two is refused as below 256.
    if (count == 0) {
        out.Length = 4;
        if (out.TemplateId == 0) {
            // Zero bytes where a record would start: what is left of the set is padding.
            out.Kind = TIpfixTemplateRecord::irPadding;
            // Takes in the whole rest of the set, so stepping on by Length ends exactly at its
            // end.
            out.Length = record.Size();
        } else if (out.TemplateId == (opt ? 3 : 2)) {
            out.Kind = TIpfixTemplateRecord::irWithdrawAll;
        } else if (out.TemplateId < 256) {
            return refuse("the withdrawal of " + which + " names an ID below 256");
        } else {
            out.Kind = TIpfixTemplateRecord::irWithdrawal;
        }
        return out;
    }
    if (out.TemplateId < 256) return refuse(which + " has an ID below 256");
    std::size_t scopes = 0;
    std::size_t offset = 4;
    if (opt) {
        if (!record.Holds(0, 6))
            return refuse("options " + which + " is cut short by the set's end");
        scopes = record.U16(4);
        // Scope fields are part of count, so there can be no more of them than count. With 5
        // fields and 2 scopes, the first 2 are scopes and 3 are options.
        if (scopes == 0 || scopes > count)
            return refuse("options " + which + " has a scope field count of " +
                          std::to_string(scopes) + " for " + std::to_string(count) + " fields");
        offset = 6;
    }
    std::vector<TNetFlowV9TemplateField> fields;
    // A specifier takes 4 bytes, or 8 with an enterprise number, so the record's length is not
    // known from count. That is why bounds are checked at each step here, and not once beforehand
    // as in Create.
    for (std::size_t k = 0; k < count; ++k) {
        if (!record.Holds(offset, 4))
            return refuse(which + " announces " + std::to_string(count) +
                          " fields, more than its set holds");
        const std::uint16_t raw = record.U16(offset);
        const std::uint16_t length = record.U16(offset + 2);
        offset += 4;
        const bool enterprise = (raw & EnterpriseBit) != 0;
        std::uint32_t number = 0;
        if (enterprise) {
            if (!record.Holds(offset, 4))
                return refuse(which + " announces " + std::to_string(count) +
                              " fields, more than its set holds");
            number = record.U32(offset);
            offset += 4;
        }
        // Reserved only after a first specifier was found to fit, so a record with a large count
        // and nothing behind it is refused without that allocation.
        if (fields.empty()) fields.reserve(count);
        // The enterprise bit is not part of the ID: 0x8064 gives element 100. Scope fields come
        // first, so k below scopes marks them.
        fields.push_back(IpfixField(raw & ~EnterpriseBit, length, enterprise, number, k < scopes));
    }
    out.Kind = TIpfixTemplateRecord::irTemplate;
    // Now just past the last specifier. An options record with one plain and one enterprise field
    // has 6 + 4 + 8 = 18 bytes.
    out.Length = offset;
    out.Template = std::make_unique<TNetFlowV9Template>(
        out.TemplateId, static_cast<std::uint16_t>(offset), std::move(fields), opt);
    out.Template->KeepRecord(record);
    return out;
}

TNetFlowV9Template::TNetFlowV9Template(std::uint16_t templateId, std::uint16_t templateLength,
                                       std::vector<TNetFlowV9TemplateField> fields, bool options)
    : FTemplateID(templateId),
      FTemplateLength(templateLength),
      FOptions(options),
      FFields(std::move(fields)) {
    // Needs all fields first, since a single one of variable length decides whether offsets can be
    // worked out. Fields of 4 bytes, variable length and 2 bytes give a total of 4 + 1 + 2 = 7,
    // the least a record can take.
    for (const TNetFlowV9TemplateField& field : FFields) {
        FTotalFldSize += field.Variable ? 1 : field.ByteSize;
        FVariable = FVariable || field.Variable;
        FMilliseconds = FMilliseconds || v9text::HasMilliseconds(field.Presentation);
    }
    // After a field of variable length, positions differ from record to record, so FSteps and
    // FTimes stay empty. FMilliseconds is already set and holds for these templates too.
    if (FVariable) return;
    FSteps.reserve(FFields.size());
    std::uint32_t offset = 0;
    for (const TNetFlowV9TemplateField& field : FFields) {
        // Starts as skOther and changes only where the size suits a direct read; a 3-byte decimal
        // keeps skOther.
        TV9FieldStep step{offset, TV9FieldStep::skOther};
        switch (field.Presentation) {
            case TV9Presentation::vpDecimal:
                if (field.ByteSize == 1) step.Kind = TV9FieldStep::skDecimal1;
                if (field.ByteSize == 2) step.Kind = TV9FieldStep::skDecimal2;
                if (field.ByteSize == 4) step.Kind = TV9FieldStep::skDecimal4;
                if (field.ByteSize == 8) step.Kind = TV9FieldStep::skDecimal8;
                break;
            case TV9Presentation::vpIPv4:
                // A longer field also qualifies, because the step reads just the first 4 bytes; a
                // shorter one would make it read into the next field.
                if (field.ByteSize >= 4) step.Kind = TV9FieldStep::skIPv4;
                break;
            case TV9Presentation::vpTimestamp:
                if (field.ByteSize >= 4) step.Kind = TV9FieldStep::skUptime;
                break;
            case TV9Presentation::vpHex:
                if (field.ByteSize == 1) step.Kind = TV9FieldStep::skHex1;
                break;
            default:
                break;
        }
        // Pushed for every field, even one of 0 bytes, so that a step has the same index as its
        // field.
        FSteps.push_back(step);
        if (v9text::HasMilliseconds(field.Presentation))
            FTimes.push_back({offset, field.ByteSize, field.Presentation});
        // Advances by the full size, whatever the step reads: after a 6-byte address field the
        // next offset is 6 higher, not 4.
        offset += field.ByteSize;
    }
}

void TNetFlowV9Template::KeepRecord(const TBigEndianReader& record) {
    // The reader holds the rest of the set, so it is cut to this record. The bytes are copied
    // because the reader's buffer need not outlive the template.
    const std::span<const std::uint8_t> bytes = record.Part(0, FTemplateLength).Bytes();
    FRecord.assign(bytes.begin(), bytes.end());
}

const TNetFlowV9TemplateField* TNetFlowV9Template::GetField(int idx) const {
    if (idx < 0 || idx >= Count()) return nullptr;
    // Points into FFields, so it is valid only as long as the template is.
    return &FFields[static_cast<std::size_t>(idx)];
}

THeaderList TNetFlowV9Template::Headers() const {
    THeaderList headers;
    headers.reserve(FFields.size());
    for (const TNetFlowV9TemplateField& field : FFields)
        headers.push_back({field.FieldName, field.CharSize, KindOf(field), NumberBytes(field),
                           v9text::HasMilliseconds(field.Presentation)});
    return headers;
}

}  // namespace tallowmere
