// Field definitions and field objects of a dataset.
//
// A TFieldDef describes a column as the engine reports it (number from 1,
// name, type, size, required flag). A TField is the object through which
// values of the current record are read and written; it asks its dataset
// for the value (TDataSet::GetFieldData) and hands new values to it
// (TDataSet::SetFieldData), converting between its own type and the
// requested one.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "db/variant.h"

namespace db {

class TDataSet;

// Ordinals are the toolkit's field type numbers; the container engine stores them on disk.
enum class TFieldType : int {
    ftUnknown = 0,
    ftString = 1,
    ftSmallint = 2,
    ftInteger = 3,
    ftWord = 4,
    ftBoolean = 5,
    ftFloat = 6,
    ftCurrency = 7,
    ftBCD = 8,
    ftDate = 9,
    ftTime = 10,
    ftDateTime = 11,
    ftBytes = 12,
    ftVarBytes = 13,
    ftAutoInc = 14,
    ftBlob = 15,
    ftMemo = 16,
    ftGraphic = 17,
    ftFmtMemo = 18,
    ftParadoxOle = 19,
    ftDBaseOle = 20,
    ftTypedBinary = 21,
    ftCursor = 22,
    ftFixedChar = 23,
    ftWideString = 24,
    ftLargeint = 25,
};

const char* FieldTypeName(TFieldType t);
bool IsStringType(TFieldType t);    // ftString, ftFixedChar, ftWideString
bool IsIntegerType(TFieldType t);   // ftSmallint, ftInteger, ftWord, ftAutoInc, ftLargeint
bool IsFloatType(TFieldType t);     // ftFloat, ftCurrency, ftBCD
bool IsDateType(TFieldType t);      // ftDate, ftTime, ftDateTime
bool IsBlobType(TFieldType t);      // ftBlob, ftMemo, ftGraphic, ftFmtMemo, ftTypedBinary ...

enum class TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc };

struct TFieldDef {
    int fieldNo = 0;  // from 1
    std::string name;
    TFieldType dataType = TFieldType::ftUnknown;
    int size = 0;  // characters for strings, bytes for byte fields, 0 otherwise
    bool required = false;
    bool readOnly = false;  // e.g. auto-increment fields
};

class TFieldDefs {
public:
    TFieldDef& Add(const std::string& name, TFieldType type, int size = 0, bool required = false);
    void Clear() { defs_.clear(); }
    int Count() const { return static_cast<int>(defs_.size()); }
    TFieldDef& operator[](int i) { return defs_.at(i); }
    const TFieldDef& operator[](int i) const { return defs_.at(i); }
    const TFieldDef* Find(const std::string& name) const;  // without regard to case
    int IndexOf(const std::string& name) const;            // -1 when absent
    auto begin() const { return defs_.begin(); }
    auto end() const { return defs_.end(); }

private:
    std::vector<TFieldDef> defs_;
};

class TField {
public:
    TField(TDataSet* dataSet, std::string name, TFieldType type, int size = 0,
           TFieldKind kind = TFieldKind::fkData);
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    TDataSet* DataSet() const { return dataSet_; }
    const std::string& FieldName() const { return name_; }
    TFieldType DataType() const { return type_; }
    int Size() const { return size_; }
    TFieldKind FieldKind() const { return kind_; }
    bool Calculated() const { return kind_ != TFieldKind::fkData; }
    int FieldNo() const { return fieldNo_; }  // number of the bound field definition (from 1), 0 for calculated
    int Index() const { return index_; }      // position in the dataset's field list

    bool Required() const { return required_; }
    void SetRequired(bool v) { required_ = v; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool v) { readOnly_ = v; }
    const std::string& DefaultExpression() const { return defaultExpression_; }
    void SetDefaultExpression(std::string v) { defaultExpression_ = std::move(v); }
    // Caption and width (characters) for grids; the caption defaults to the name.
    const std::string& DisplayLabel() const { return displayLabel_.empty() ? name_ : displayLabel_; }
    void SetDisplayLabel(std::string v) { displayLabel_ = std::move(v); }
    int DisplayWidth() const;
    void SetDisplayWidth(int v) { displayWidth_ = v; }
    bool Visible() const { return visible_; }
    void SetVisible(bool v) { visible_ = v; }

    // Reading: a null field reads as "", 0, 0.0, day 0 and false.
    bool IsNull() const;
    std::string AsString() const;
    int64_t AsInteger() const;
    double AsFloat() const;
    double AsDateTime() const;
    bool AsBoolean() const;
    Variant AsVariant() const;  // null stays null; the variant has the field's own kind
    Variant Value() const { return AsVariant(); }
    // Text as shown in a grid (the same as AsString).
    std::string DisplayText() const { return AsString(); }
    // The text AsString would give for a value of this field (null: "").
    std::string TextOf(const Variant& value) const;

    // Writing: needs the dataset in an editing state (checked by the engine).
    // An empty text makes a non-string field null. Invalid texts raise
    // EDatabaseError "'x' is not a valid integer value" (float, date and time, boolean).
    void SetAsString(const std::string& v);
    void SetAsInteger(int64_t v);
    void SetAsFloat(double v);
    void SetAsDateTime(double v);
    void SetAsBoolean(bool v);
    void SetAsVariant(const Variant& v);  // null clears
    void Clear();

    // Events: validation runs before the value reaches the record, change after.
    std::function<void(TField&)> OnValidate;
    std::function<void(TField&)> OnChange;

    // Converts a variant to the field's own kind (string fields get text, integer
    // fields integers, ...). Throws EDatabaseError / EVariantError when impossible.
    Variant ToNative(const Variant& v) const;

private:
    friend class TDataSet;
    void SetValueNative(const Variant& native);

    TDataSet* dataSet_;
    std::string name_;
    TFieldType type_;
    int size_;
    TFieldKind kind_;
    int fieldNo_ = 0;
    int index_ = -1;
    bool required_ = false;
    bool readOnly_ = false;
    bool visible_ = true;
    int displayWidth_ = 0;
    std::string displayLabel_;
    std::string defaultExpression_;
};

}  // namespace db
