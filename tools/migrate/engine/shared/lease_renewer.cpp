#include "engine/shared/lease_renewer.h"

namespace kovrin {

LeaseRenewer::LeaseRenewer(const LeaseStatements& statements, const LeaseClaim& claim,
                           std::chrono::steady_clock::time_point takenAt, Lost lost)
    : claim_(claim), lost_(std::move(lost)), renewal_(statements.renewal(quit_)) {
  thread_ = std::thread([this, takenAt] { run(takenAt); });
}

LeaseRenewer::~LeaseRenewer() {
  quit_.requestFor("the release of the lease");
  if (thread_.joinable()) thread_.join();
}

// Each renewal counts from the moment the last successful one was sent: the server extended
// the lease no earlier than that. A renewal not answered before the lease would run out
// cannot keep it any more.
void LeaseRenewer::run(std::chrono::steady_clock::time_point takenAt) {
  auto renewedFrom = takenAt;
  for (;;) {
    if (quit_.waitUntil(renewedFrom + claim_.renewEvery())) return;
    const auto sent = std::chrono::steady_clock::now();
    auto check = renewal_->renew(claim_, renewedFrom + claim_.length);
    // Released meanwhile: what the renewal found no longer matters.
    if (quit_.requested()) return;
    if (!check.ok()) return lost_("it could not be renewed: " + check.error.text());
    if (!check.value.held) return lost_(lostCause(check.value));
    renewedFrom = sent;
  }
}

}  // namespace kovrin
