#pragma once

#include <memory>
#include <string>

#include "CardIssueRulesUnit.h"
#include "DoorlockServicesUnit.h"
#include "RefusalLogUnit.h"
#include "TcpServerUnit.h"

namespace doorlock {

// The operator's message pane; written on the window thread only.
class TMessagePane {
public:
    virtual ~TMessagePane() = default;
    virtual void AppendLine(const std::string& line) = 0;
};

// The door-lock listener as the main window runs it: the port from the system options, the
// pane lines at start and stop, and each connection served by a fresh request handler.
class TDoorlockListener {
public:
    // The issue rules are shared with the lock test dialog, so that issues for one room are
    // held apart wherever they come from.
    TDoorlockListener(TDoorlockServices services, std::shared_ptr<TCardIssueRules> rules,
                      TMessagePane& infoMemo);

    // Takes the port, then writes the started line; throws EListenerError (and writes no line)
    // when it cannot.
    void StartServer();
    // Stops the listener and writes the stopped line; throws EListenerError (and writes no
    // line) when connection threads are still running after the wait.
    void StopServer();
    // Waits, without a limit, for connection threads that outlived the stop.
    void WaitForConnections() { TCPServer_.WaitForConnections(); }

private:
    // Who may connect and for how long, from the system options; refused peers are logged.
    void ApplyListenerLimits();

    TDoorlockServices Services_;
    TMessagePane& InfoMemo_;
    // Used by the accepting thread, so it is made before the listener and outlives it.
    std::unique_ptr<TRefusalLog> RefusalLog_;
    TTcpServer TCPServer_;
};

}  // namespace doorlock
