#pragma once
// Whether the HTTP request trace on standard output shows request bodies (signed orders among
// them): off unless the user asks for it (--verbose).
namespace corvantis {

// Turns the bodies in the request trace on or off (off by default), for every client.
void set_request_trace_bodies(bool on);
// Returns whether the trace shows bodies.
bool request_trace_bodies();

}  // namespace corvantis
