// Makes the JACK server's answer lag its notices in this test program:
// jackd announces a disconnection before its cycles stop using the graph
// that held it, and a client that asks for a port's connections in that
// moment is still told of the connection that went. Armed, the next answer of
// jack_port_get_all_connections in this process lists the given peer among
// the port's connections, whatever the server says; once.
#pragma once

#include <string>

namespace JackTest
{

void LagNextConnectionQuery(const std::string& peer);
// Disarms it; true when an answer lagged since it was armed.
bool StopLaggingConnectionQueries();

} // namespace JackTest
