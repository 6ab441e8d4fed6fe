#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "CardIssueRulesUnit.h"
#include "DoorlockResponseUnit.h"
#include "DoorlockServicesUnit.h"
#include "DoorlockXmlUnit.h"

namespace doorlock {

// Where a handler writes its response: the request's connection, or a test's buffer.
class TResponseSink {
public:
    virtual ~TResponseSink() = default;
    // Writes every byte or throws.
    virtual void Write(std::string_view bytes) = 0;
};

// Carries out one door-lock request: logs it, reads it, drives the lock and answers.
class TDoorlockMessageHandler {
public:
    // The issue rules are shared by every request, so that issues for one room are held apart.
    TDoorlockMessageHandler(TDoorlockServices services, std::shared_ptr<TCardIssueRules> rules);

    // Handles the request text (UTF-8). A request that does not parse, lacks a field or holds
    // a date-time or number that does not read ends with an exception and no response; a type
    // other than the three known ones gets no response either.
    void HandleMessage(TResponseSink& connection, const std::string& RequestText);

    bool DoIssueCard(const TXmlNode& Root, std::int64_t& CardNo);
    bool DoReadCard(std::int64_t& CardNo);
    bool DoEraseCard();
    // Writes the response bytes; a connection that has gone is no error.
    void SendResponse(TResponseSink& connection, const TResponse& Response);

private:
    void Log(std::string_view message) const;

    TDoorlockServices Services_;
    std::shared_ptr<TCardIssueRules> Rules_;
};

}  // namespace doorlock
