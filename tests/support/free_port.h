#pragma once

#include <QtGlobal>

namespace calvoro::testing {

// A loopback port that nothing was bound to a moment ago, for a service a test starts
// itself. Picked at random below the kernel's ephemeral range (so no outgoing
// connection of another test holds it as its local port) and checked by binding to
// 127.0.0.1; 0 when none was found. Another process may still take the port before
// the service binds it: fixtures retry with a new port when their service fails to
// bind.
quint16 pickFreeTcpPort();

// The same for UDP; with `span` > 1, the ports from the result to result + span - 1
// are all free (sipp's media ports come in a group).
quint16 pickFreeUdpPort(int span = 1);

// Whether a TCP listener is bound to 127.0.0.1:port (or to every address) on this
// machine, read from /proc/net/tcp: a readiness check that opens no connection.
bool isTcpPortListening(quint16 port);

} // namespace calvoro::testing
