/*
 * Turns a LockHolder into one line of text for the operator; describeLockHolder only puts its
 * prefix before what describeSession builds.
 */
#include "engine/lock_holder.h"

namespace kovrin {

std::string describeSession(const LockHolder& holder) {
  std::string details;
  auto add = [&](const char* label, const std::string& value) {
    // An empty value adds neither label nor comma; with all five empty, the parentheses go too.
    if (value.empty()) return;
    if (!details.empty()) details += ", ";
    details += std::string(label) + " " + value;
  };
  add("application", holder.application);
  add("client", holder.client);
  add("since", holder.since);
  add("state", holder.state);
  add("expires", holder.expires);
  std::string line = holder.session.empty() ? "an unknown session" : holder.session;
  if (!details.empty()) line += " (" + details + ")";
  return line;
}

std::string describeLockHolder(const LockHolder& holder) { return "database lock held by " + describeSession(holder); }

}  // namespace kovrin
