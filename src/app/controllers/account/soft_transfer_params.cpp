#include "app/controllers/account/soft_transfer_params.h"

namespace calvoro {

std::optional<DoNotDisturbTransferTypes> transferTypeFrom(std::optional<qint64> value) {
    switch (value.value_or(0)) {
    case 0:
        return DoNotDisturbTransferTypes::none;
    case 1:
        return DoNotDisturbTransferTypes::number;
    case 2:
        return DoNotDisturbTransferTypes::dialplan;
    default:
        return std::nullopt;
    }
}

AvailableDialplans AvailableDialplans::fromJson(const JsonReader& json) {
    return {json.text(QStringLiteral("name")), json.text(QStringLiteral("label"))};
}

sip::Value AvailableDialplans::toJson() const {
    return JsonWriter()
        .add(QStringLiteral("name"), sip::Value(name))
        .add(QStringLiteral("label"), sip::Value(label))
        .value();
}

SoftTransferParams SoftTransferParams::fromJson(const JsonReader& json) {
    SoftTransferParams out;
    out.activate_dnd = json.boolean(QStringLiteral("activate_dnd"));
    out.available_dialplans = json.nullableList<AvailableDialplans>(QStringLiteral("available_dialplans"),
                                                                    &AvailableDialplans::fromJson);
    if (!out.available_dialplans)
        throw JsonTypeError(QStringLiteral("available_dialplans: required, absent or null"));
    out.param = json.nullableText(QStringLiteral("param"));
    out.transfert_type = transferTypeFrom(json.nullableInteger(QStringLiteral("transfert_type")));
    return out;
}

sip::Value SoftTransferParams::toJson() const {
    JsonWriter w;
    w.add(QStringLiteral("activate_dnd"), sip::Value(activate_dnd));
    if (available_dialplans) {
        sip::ValueList list;
        for (const AvailableDialplans& plan : *available_dialplans)
            list.push_back(plan.toJson());
        w.add(QStringLiteral("available_dialplans"), sip::Value(list));
    } else {
        w.add(QStringLiteral("available_dialplans"), sip::Value());
    }
    w.add(QStringLiteral("param"), param);
    w.add(QStringLiteral("transfert_type"),
          transfert_type ? std::optional<qint64>(transfertType(*transfert_type)) : std::nullopt);
    return w.value();
}

} // namespace calvoro
