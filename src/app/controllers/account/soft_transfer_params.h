#pragma once

#include "app/models/api_model.h"
#include "app/utils/json.h"

#include <QList>
#include <QString>

#include <optional>

namespace calvoro {

// The kinds of do-not-disturb forwarding, each with the integer the exchange uses.
enum class DoNotDisturbTransferTypes {
    none = 0,     // do not disturb without forwarding
    number = 1,   // forward to a number
    dialplan = 2, // forward to a dial plan
};

inline int transfertType(DoNotDisturbTransferTypes type) {
    return static_cast<int>(type);
}

// null or 0 none, 1 number, 2 dialplan, anything else no type.
std::optional<DoNotDisturbTransferTypes> transferTypeFrom(std::optional<qint64> value);

// A dial plan the user may forward to: its identifier (sent as "param") and its label.
struct AvailableDialplans {
    QString name;  // "name", required
    QString label; // "label", required
    static AvailableDialplans fromJson(const JsonReader& json);
    sip::Value toJson() const;
    bool operator==(const AvailableDialplans&) const = default;
};

// The do-not-disturb forwarding settings the exchange keeps.
struct SoftTransferParams : APIModel {
    bool activate_dnd = false;                                    // "activate_dnd", required
    std::optional<QList<AvailableDialplans>> available_dialplans; // required when reading; null when writing
    std::optional<QString> param;                                 // "param": a number or a dial plan's name
    std::optional<DoNotDisturbTransferTypes> transfert_type;      // "transfert_type"

    static SoftTransferParams fromJson(const JsonReader& json);
    // All four keys, null included.
    sip::Value toJson() const;
    bool operator==(const SoftTransferParams&) const = default;
};

} // namespace calvoro
