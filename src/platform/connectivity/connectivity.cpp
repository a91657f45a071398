/*
 * Maps Qt's reachability and transport medium to a connection kind and emits changed() only when
 * that kind differs from the last. Both Qt signals lead to _report(), which works the state out
 * afresh through current().
 */
#include "platform/connectivity/connectivity.h"

#include "base/log.h"

#include <QNetworkInformation>

namespace calvoro {

QtConnectivity::QtConnectivity(QObject* parent) : Connectivity(parent) {
    if (!QNetworkInformation::loadDefaultBackend()) {
        Log::info(logcat::ui(),
                  QStringLiteral("no network information backend: connectivity changes unseen"));
        return;
    }
    QNetworkInformation* info = QNetworkInformation::instance();
    connect(info, &QNetworkInformation::reachabilityChanged, this, &QtConnectivity::_report);
    connect(info, &QNetworkInformation::transportMediumChanged, this, &QtConnectivity::_report);
    // The baseline for _report(): a first signal that leaves the kind as it was emits nothing.
    _last = current();
}

QList<ConnectionKind> QtConnectivity::current() const {
    const QNetworkInformation* info = QNetworkInformation::instance();
    if (!info) return {ConnectionKind::other};
    // Tested before the medium, so Disconnected gives none even with WiFi as the medium; unknown
    // reachability goes on to the switch.
    if (info->reachability() == QNetworkInformation::Reachability::Disconnected)
        return {ConnectionKind::none};
    switch (info->transportMedium()) {
    case QNetworkInformation::TransportMedium::WiFi:
        return {ConnectionKind::wifi};
    case QNetworkInformation::TransportMedium::Cellular:
        return {ConnectionKind::mobile};
    case QNetworkInformation::TransportMedium::Ethernet:
        return {ConnectionKind::ethernet};
    case QNetworkInformation::TransportMedium::Bluetooth:
        return {ConnectionKind::bluetooth};
    default:
        return {ConnectionKind::other};
    }
}

void QtConnectivity::_report() {
    const QList<ConnectionKind> kinds = current();
    // The backend reports reachability and medium apart: one change, one report.
    if (kinds == _last) return;
    // Stored before the signal, so a slot that leads back here compares against the new kinds.
    _last = kinds;
    Q_EMIT changed(kinds);
}

} // namespace calvoro
