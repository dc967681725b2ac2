#pragma once

// Runs what the event loop has queued (live-query updates, layout requests,
// deferred deletes) for a few rounds, so that what one round queues runs too.
void settle();
