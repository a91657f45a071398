/*
 * Builds the page as a single body widget that fills it without margins; the controller is passed
 * on to the body, not kept.
 */
#include "views/phone/phone_tab_view.h"

#include "views/phone/phone_tab_body_view.h"

#include <QVBoxLayout>

namespace calvoro {

PhoneTabView::PhoneTabView(PhoneTabController& controller, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("phoneTabView"));
    _body = new PhoneTabBodyView(controller, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_body);
}

} // namespace calvoro
