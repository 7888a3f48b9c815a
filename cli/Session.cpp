/*
 * Assembles the clock, backend, journals and recorder that a command works with into one Session.
 * The clock comes first because the backends made here are built on it, and the recorder comes
 * last because it wraps whichever backend was chosen. The clock and backend pointers own nothing:
 * they refer to objects of the environment or to members of the session.
 */
#include "cli/Session.h"

#include "hid/SystemBackend.h"
#include "trace/Recording.h"

namespace zarvo::cli {

std::unique_ptr<Session> OpenSession(const CommonOptions& common, CliEnvironment& env) {
  auto session = std::make_unique<Session>();
  if (env.clock) {
    session->clock = env.clock;
  } else {
    session->realClock = std::make_unique<CRealClock>();
    session->clock = session->realClock.get();
  }
  // A backend handed in by the environment wins over --simulate.
  if (env.backend) {
    session->backend = env.backend;
  } else if (!common.simulate.empty()) {
    std::vector<SimSpelling> spellings;
    for (const std::string& spelling : common.simulate)
      spellings.push_back(ParseSimSpelling(spelling, nullptr).value_or(SimSpelling{}));  // checked by the parser
    session->sim = std::make_unique<CSimSession>(*session->clock, spellings, common.simLatencyMs,
                                                common.simProductCode);
    if (env.configureSimulation) env.configureSimulation(*session->sim);
    session->inspectSimulation = env.inspectSimulation;
    session->backend = &session->sim->Backend();
  } else {
    session->hardware = MakeSystemBackend(*session->clock);
    session->backend = session->hardware.get();
  }
  if (!env.journalFolder.empty()) session->journals = std::make_unique<CRunJournalFolder>(env.journalFolder);
  // The trace writer must outlive the session, whose destructor stops its clock.
  if (env.trace) {
    env.trace->StartClock(*session->clock);
    session->trace = env.trace;
    session->recording = std::make_unique<CRecordingBackend>(*session->backend, *env.trace);
    session->backend = session->recording.get();
  }
  return session;
}

}  // namespace zarvo::cli
