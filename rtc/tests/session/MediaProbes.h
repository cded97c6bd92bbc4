// Probes the session tests put into the server's pipeline.
#pragma once

typedef struct _GstElement GstElement;

// Drops the RTP packets of the first access unit (the key frame) after the payloader, so the far
// side sees only delta frames and has to ask for a key frame itself.
void DropFirstAccessUnit(GstElement* webrtcbin);
