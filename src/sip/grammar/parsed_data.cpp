#include "sip/grammar/parsed_data.h"

#include <stdexcept>

namespace calvoro::sip {

const QString& ParsedData::call_id() const {
    if (!_call_id) throw std::logic_error("ParsedData::call_id read before a Call-ID rule set it");
    return *_call_id;
}

} // namespace calvoro::sip
