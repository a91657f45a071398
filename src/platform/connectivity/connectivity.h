#pragma once

#include <QList>
#include <QObject>

namespace calvoro {

// A kind of network the machine reaches the outside through.
enum class ConnectionKind { wifi, mobile, ethernet, bluetooth, other, none };

// What the screens know of the network: the kinds in use now, and a report on each
// change. The program's is QtConnectivity; tests put a fake in its place.
class Connectivity : public QObject {
    Q_OBJECT
public:
    explicit Connectivity(QObject* parent = nullptr) : QObject(parent) {}

    virtual QList<ConnectionKind> current() const = 0;

Q_SIGNALS:
    void changed(const QList<ConnectionKind>& kinds);
};

// Over QNetworkInformation's default backend (NetworkManager on Linux). Without a
// backend it reports "other" while reachable and never changes.
class QtConnectivity final : public Connectivity {
    Q_OBJECT
public:
    explicit QtConnectivity(QObject* parent = nullptr);

    QList<ConnectionKind> current() const override;

private:
    void _report();

    QList<ConnectionKind> _last;
};

} // namespace calvoro
