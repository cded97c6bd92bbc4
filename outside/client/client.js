// The remote client stand-in. It connects to the WebSocket named by ?ws= in its address (by
// default /ws of the host that served it), answers the server's offer, trickles candidates both
// ways, shows the video, plays the audio, sends keyboard, mouse and wheel input as 21-byte binary
// records on the data channel, and reports its statistics over the WebSocket every 500 ms. With
// ?mdns=1 it also sends the mDNS-named host candidates a browser on a real network sends (below).
//
// Messages (JSON text) on the WebSocket:
//   in:  {"type":"offer","sdp":...}  {"type":"candidate","candidate":...,"sdpMid":...,"sdpMLineIndex":...}
//        {"type":"send","hex":"090909010203"}  (sends those bytes on the data channel)
//        {"type":"bye"}  (closes the peer connection)
//        {"type":"input-check"}  (plays key A with CapsLock on, a left press in the middle of the
//                                 picture and one wheel step up through the input handlers)
//        Driving the page as a person would, through the same input handlers (fx, fy: a point of
//        the picture as fractions of its width and height):
//        {"type":"move","fx":0.5,"fy":0.5}  {"type":"click","fx":..,"fy":..,"button":0}
//        {"type":"key","code":"KeyA","keyCode":65,"down":true}  (one key edge)
//        {"type":"type-text","text":"ls\n"}  (each character pressed and released in turn)
//        {"type":"snapshot","png":true,"points":[[fx,fy],...]}  (the picture now: its size, the
//                                 colours at the points and, when asked, a PNG as a data URL)
//        {"type":"quality","width":..,"height":..,"bitrate":..,"fps":..}  (asks the agent for it)
//        {"type":"watch","fx":..,"fy":..}  (from now on reports every change of that point's colour
//                                 in the frames shown: {"type":"seen","color":[r,g,b],"decodedAt":..,
//                                 "shownAt":..}, times in milliseconds since 1970)
//   out: {"type":"answer","sdp":...}  {"type":"candidate",...}  {"type":"stats",...}
//        {"type":"snapshot",...}  {"type":"quality",...}  {"type":"seen",...}  {"type":"log","text":...}
'use strict';

const params = new URLSearchParams(location.search);
const wsUrl = params.get('ws') || ('ws://' + location.host + '/ws');
const screenEl = document.getElementById('screen');
const soundEl = document.getElementById('sound');
const statusEl = document.getElementById('status');

const stats = {
  framesDecoded: 0, frameWidth: 0, frameHeight: 0, audioPackets: 0,
  dcIn: 0, dcOut: 0, dcOpen: false, dcOrdered: null, dcMaxRetransmits: null, dcLabel: '',
  lastDcIn: '', iceState: 'new', framesPerSecond: 0, videoBytes: 0, audioBytes: 0, audioLevel: 0, rttMs: -1,
  typing: false,
};
let pc = null;
let dc = null;
const pendingCandidates = [];
// ?mdns=1 stands for a browser on a real network, which hides each local address behind a fresh
// mDNS name unless the page may use the camera or microphone. Chromium in a private network
// namespace gathers no host candidate at all, so after its answer the page sends what such a
// browser sends for an IPv4 and an IPv6 address (UDP, and TCP with tcptype active), then the
// empty end-of-candidates candidate, as pages that pass on every candidate event do.
const hidesAddresses = params.get('mdns') === '1';

const ws = new WebSocket(wsUrl);
function send(obj) { if (ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify(obj)); }
function log(text) { statusEl.textContent = text; send({type: 'log', text: String(text)}); }
function toHex(bytes) { return Array.from(bytes, b => b.toString(16).padStart(2, '0')).join(''); }
function fromHex(hex) {
  const out = new Uint8Array(hex.length >> 1);
  for (let i = 0; i < out.length; ++i) out[i] = parseInt(hex.substr(2 * i, 2), 16);
  return out;
}

ws.onopen = () => log('signalling connected');
ws.onclose = () => log('signalling closed');
ws.onmessage = async (ev) => {
  let msg;
  try { msg = JSON.parse(ev.data); } catch (e) { return log('bad message'); }
  try {
    if (msg.type === 'offer') await onOffer(msg.sdp);
    else if (msg.type === 'candidate') await addCandidate(msg);
    else if (msg.type === 'send') sendBytes(fromHex(msg.hex || ''));
    else if (msg.type === 'bye' && pc) pc.close();
    else if (msg.type === 'input-check') inputCheck();
    else if (msg.type === 'move') movePointer(msg.fx, msg.fy);
    else if (msg.type === 'click') clickAt(msg.fx, msg.fy, msg.button || 0);
    else if (msg.type === 'key') keyEdge(msg.code, msg.keyCode, !!msg.down, !!msg.shift);
    else if (msg.type === 'type-text') await typeText(String(msg.text || ''));
    else if (msg.type === 'snapshot') send(snapshot(msg));
    else if (msg.type === 'watch') watchPoint(msg.fx, msg.fy);
    else if (msg.type === 'quality') send(msg);
  } catch (e) {
    log('error: ' + e);
  }
};

async function addCandidate(msg) {
  const c = {candidate: msg.candidate, sdpMid: msg.sdpMid, sdpMLineIndex: msg.sdpMLineIndex};
  if (!pc || !pc.remoteDescription) { pendingCandidates.push(c); return; }
  await pc.addIceCandidate(c);
}

async function onOffer(sdp) {
  if (pc) pc.close();
  pc = new RTCPeerConnection({iceServers: []});
  pc.onicecandidate = (e) => {
    if (e.candidate && e.candidate.candidate) {
      send({type: 'candidate', candidate: e.candidate.candidate, sdpMid: e.candidate.sdpMid,
            sdpMLineIndex: e.candidate.sdpMLineIndex});
    }
  };
  pc.oniceconnectionstatechange = () => { stats.iceState = pc.iceConnectionState; log('ice ' + pc.iceConnectionState); };
  pc.ontrack = (e) => {
    const stream = e.streams && e.streams[0] ? e.streams[0] : new MediaStream([e.track]);
    const el = e.track.kind === 'video' ? screenEl : soundEl;
    if (el.srcObject !== stream) el.srcObject = stream;
    el.play().catch(() => {});
  };
  pc.ondatachannel = (e) => setChannel(e.channel);
  await pc.setRemoteDescription({type: 'offer', sdp: sdp});
  const answer = await pc.createAnswer();
  await pc.setLocalDescription(answer);
  send({type: 'answer', sdp: answer.sdp});
  if (hidesAddresses) sendMdnsCandidates(answer.sdp);
  while (pendingCandidates.length) await pc.addIceCandidate(pendingCandidates.shift());
}

function mdnsName() {
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = toHex(b);
  return [h.substr(0, 8), h.substr(8, 4), h.substr(12, 4), h.substr(16, 4), h.substr(20)].join('-') + '.local';
}

function sendMdnsCandidates(sdp) {
  const ufrag = (/a=ice-ufrag:(\S+)/.exec(sdp) || [])[1] || '';
  const mid = (/a=mid:(\S+)/.exec(sdp) || [])[1] || '';
  const random = (n) => crypto.getRandomValues(new Uint32Array(1))[0] % n;
  const candidate = (text) => send({type: 'candidate', candidate: text, sdpMid: mid, sdpMLineIndex: 0});
  // Chromium's priorities for a host candidate of the first and second network.
  [[1, 2122260223, 1518280447], [2, 2122197247, 1518214911]].forEach(([network, udp, tcp]) => {
    const name = mdnsName();
    const tail = ' generation 0 ufrag ' + ufrag + ' network-id ' + network;
    candidate('candidate:' + random(4294967295) + ' 1 udp ' + udp + ' ' + name + ' ' + (49152 + random(16384)) +
              ' typ host' + tail);
    candidate('candidate:' + random(4294967295) + ' 1 tcp ' + tcp + ' ' + name + ' 9 typ host tcptype active' + tail);
  });
  candidate('');
}

function setChannel(channel) {
  dc = channel;
  dc.binaryType = 'arraybuffer';
  stats.dcLabel = dc.label;
  stats.dcOrdered = dc.ordered;
  stats.dcMaxRetransmits = dc.maxRetransmits;
  const opened = () => { stats.dcOpen = true; };
  if (dc.readyState === 'open') opened();
  dc.onopen = opened;
  dc.onclose = () => { stats.dcOpen = false; };
  dc.onmessage = (e) => {
    const bytes = e.data instanceof ArrayBuffer ? new Uint8Array(e.data) : new TextEncoder().encode(String(e.data));
    stats.dcIn++;
    stats.lastDcIn = toHex(bytes.subarray(0, 64));
    showCursor(bytes);
    stats.cursor = cursorKey === 'none' ? 'none' : (cursorKey ? 'image' : '');
  };
}

// The host's cursor over the picture: a cursor record (type 1: hotspot, size, PNG length, PNG)
// becomes the element's CSS cursor, the hidden record (type 3) hides it. The same shape arrives
// every few milliseconds, so only a changed one is applied.
let cursorKey = '';
function showCursor(bytes) {
  if (bytes.length < 13) return;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (bytes[0] === 3) {
    if (cursorKey !== 'none') { cursorKey = 'none'; screenEl.style.cursor = 'none'; }
    return;
  }
  if (bytes[0] !== 1) return;
  const hotX = view.getUint16(1, true), hotY = view.getUint16(3, true);
  const length = view.getUint16(11, true);
  if (length === 0 || bytes.length < 13 + length) return;
  const png = bytes.subarray(13, 13 + length);
  const key = hotX + ',' + hotY + ',' + length + ':' + toHex(png.subarray(Math.max(0, png.length - 32)));
  if (key === cursorKey) return;
  cursorKey = key;
  let text = '';
  for (let i = 0; i < png.length; ++i) text += String.fromCharCode(png[i]);
  screenEl.style.cursor = 'url(data:image/png;base64,' + btoa(text) + ') ' + hotX + ' ' + hotY + ', auto';
}

function sendBytes(bytes) {
  if (!dc || dc.readyState !== 'open' || bytes.length === 0) return false;
  dc.send(bytes);
  stats.dcOut++;
  return true;
}

// --- input: the 21-byte combined record (little-endian) ---
//  0 type (1), 1 unused, 2 wheel, 3 buttons (bit 0 left, 1 right, 2 middle), 4 x, 6 y (0..0x7FFF),
//  8 dx, 10 dy (int16), 12 modifiers (HID order), 13 bit 0 CapsLock, 14 key count (<= 6), 15 keys.
const input = {buttons: 0, x: 0, y: 0, dx: 0, dy: 0, wheel: 0, caps: false, keys: []};
const MODIFIERS = {ControlLeft: 0, ShiftLeft: 1, AltLeft: 2, MetaLeft: 3, ControlRight: 4, ShiftRight: 5,
                   AltRight: 6, MetaRight: 7};
let modifiers = 0;

function sendInput() {
  const rec = new Uint8Array(21);
  const view = new DataView(rec.buffer);
  rec[0] = 1;
  rec[2] = input.wheel & 0xff;
  rec[3] = input.buttons;
  view.setUint16(4, input.x, true);
  view.setUint16(6, input.y, true);
  view.setInt16(8, Math.max(-32768, Math.min(32767, input.dx)), true);
  view.setInt16(10, Math.max(-32768, Math.min(32767, input.dy)), true);
  rec[12] = modifiers;
  rec[13] = input.caps ? 1 : 0;
  const keys = input.keys.slice(0, 6);
  rec[14] = keys.length;
  keys.forEach((k, i) => { rec[15 + i] = k & 0xff; });
  sendBytes(rec);
  input.dx = input.dy = input.wheel = 0;
}

// The picture inside the element (object-fit: contain leaves bars on two sides).
function pictureRect() {
  const r = screenEl.getBoundingClientRect();
  const vw = screenEl.videoWidth, vh = screenEl.videoHeight;
  if (!vw || !vh || !r.width || !r.height) return r;
  const scale = Math.min(r.width / vw, r.height / vh);
  const w = vw * scale, h = vh * scale;
  return {left: r.left + (r.width - w) / 2, top: r.top + (r.height - h) / 2, width: w, height: h};
}

function position(e) {
  const r = pictureRect();
  const fx = r.width ? (e.clientX - r.left) / r.width : 0;
  const fy = r.height ? (e.clientY - r.top) / r.height : 0;
  input.x = Math.round(Math.max(0, Math.min(1, fx)) * 0x7fff);
  input.y = Math.round(Math.max(0, Math.min(1, fy)) * 0x7fff);
}
const BUTTON_BIT = [1, 4, 2];  // DOM left, middle, right -> record bits
screenEl.addEventListener('mousemove', (e) => { position(e); input.dx += e.movementX; input.dy += e.movementY; sendInput(); });
screenEl.addEventListener('mousedown', (e) => { position(e); input.buttons |= BUTTON_BIT[e.button] || 0; screenEl.focus(); sendInput(); e.preventDefault(); });
screenEl.addEventListener('mouseup', (e) => { position(e); input.buttons &= ~(BUTTON_BIT[e.button] || 0); sendInput(); e.preventDefault(); });
screenEl.addEventListener('contextmenu', (e) => e.preventDefault());
screenEl.addEventListener('wheel', (e) => { input.wheel = e.deltaY < 0 ? 1 : (e.deltaY > 0 ? 0xff : 0); sendInput(); e.preventDefault(); }, {passive: false});
window.addEventListener('keydown', (e) => {
  input.caps = e.getModifierState('CapsLock');
  if (e.code in MODIFIERS) modifiers |= 1 << MODIFIERS[e.code];
  else if (!input.keys.includes(e.keyCode)) input.keys.push(e.keyCode);  // keyCode is the Windows virtual-key code
  sendInput();
  e.preventDefault();
});
window.addEventListener('keyup', (e) => {
  input.caps = e.getModifierState('CapsLock');
  if (e.code in MODIFIERS) modifiers &= ~(1 << MODIFIERS[e.code]);
  else input.keys = input.keys.filter(k => k !== e.keyCode);
  sendInput();
  e.preventDefault();
});

// --- statistics ---
setInterval(async () => {
  let report = null;
  try {
    if (pc) report = await pc.getStats();
  } catch (e) {
    report = null;  // a closed connection: the last figures are reported again
  }
  if (report) {
    report.forEach((s) => {
      if (s.type === 'candidate-pair' && s.nominated && s.state === 'succeeded' &&
          s.currentRoundTripTime !== undefined) {
        stats.rttMs = Math.round(s.currentRoundTripTime * 1000);
      }
      if (s.type !== 'inbound-rtp') return;
      if (s.kind === 'video') {
        stats.framesDecoded = s.framesDecoded || 0;
        stats.frameWidth = s.frameWidth || 0;
        stats.frameHeight = s.frameHeight || 0;
        stats.framesPerSecond = s.framesPerSecond || 0;
        // Per frame: time in the jitter buffer and decoding (milliseconds).
        stats.jitterMs = s.jitterBufferEmittedCount ? 1000 * s.jitterBufferDelay / s.jitterBufferEmittedCount : 0;
        stats.decodeMs = s.framesDecoded ? 1000 * (s.totalDecodeTime || 0) / s.framesDecoded : 0;
        stats.videoBytes = s.bytesReceived || 0;
      } else if (s.kind === 'audio') {
        stats.audioPackets = s.packetsReceived || 0;
        stats.audioBytes = s.bytesReceived || 0;
        stats.audioLevel = s.audioLevel || 0;
      }
    });
  }
  // The page's own clock, so the figures of two reports can be compared over their interval.
  stats.at = Math.round(performance.now());
  send(Object.assign({type: 'stats'}, stats));
}, 500);

// Drives the input handlers with synthetic events, so a test can check the records they send.
function inputCheck() {
  window.dispatchEvent(new KeyboardEvent('keydown', {code: 'KeyA', key: 'A', keyCode: 65, modifierCapsLock: true}));
  const r = pictureRect();
  const at = {clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, button: 0};
  screenEl.dispatchEvent(new MouseEvent('mousedown', at));
  screenEl.dispatchEvent(new WheelEvent('wheel', Object.assign({deltaY: -100}, at)));
}

// --- driving the page through its own handlers ---
function pointAt(fx, fy) {
  const r = pictureRect();
  const clamp = (v) => Math.max(0, Math.min(1, Number(v) || 0));
  return {clientX: r.left + clamp(fx) * r.width, clientY: r.top + clamp(fy) * r.height};
}

let lastPoint = null;
function movePointer(fx, fy) {
  const at = pointAt(fx, fy);
  const movement = lastPoint ? {movementX: Math.round(at.clientX - lastPoint.clientX),
                                movementY: Math.round(at.clientY - lastPoint.clientY)} : {};
  lastPoint = at;
  screenEl.dispatchEvent(new MouseEvent('mousemove', Object.assign({}, at, movement)));
}

function clickAt(fx, fy, button) {
  movePointer(fx, fy);
  const at = Object.assign({button: button}, lastPoint);
  screenEl.dispatchEvent(new MouseEvent('mousedown', at));
  screenEl.dispatchEvent(new MouseEvent('mouseup', at));
}

function keyEdge(code, keyCode, down, shift) {
  window.dispatchEvent(new KeyboardEvent(down ? 'keydown' : 'keyup',
                                         {code: code, keyCode: keyCode, shiftKey: shift}));
}

// The Windows virtual-key code and DOM code of a character, and whether Shift makes it.
function keyOf(ch) {
  const upper = ch.toUpperCase();
  if (ch >= 'a' && ch <= 'z') return {code: 'Key' + upper, keyCode: upper.charCodeAt(0), shift: false};
  if (ch >= 'A' && ch <= 'Z') return {code: 'Key' + ch, keyCode: ch.charCodeAt(0), shift: true};
  if (ch >= '0' && ch <= '9') return {code: 'Digit' + ch, keyCode: ch.charCodeAt(0), shift: false};
  const table = {
    ' ': ['Space', 32, false], '\n': ['Enter', 13, false], '-': ['Minus', 189, false],
    '_': ['Minus', 189, true], '.': ['Period', 190, false], ',': ['Comma', 188, false],
    '/': ['Slash', 191, false], '=': ['Equal', 187, false], ':': ['Semicolon', 186, true],
    ';': ['Semicolon', 186, false], '!': ['Digit1', 49, true], "'": ['Quote', 222, false],
    '"': ['Quote', 222, true],
  };
  const k = table[ch];
  return k ? {code: k[0], keyCode: k[1], shift: k[2]} : null;
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// One record per edge, spaced out: the channel is unordered, so edges sent at once could swap.
async function typeText(text) {
  stats.typing = true;
  for (const ch of text) {
    const k = keyOf(ch);
    if (!k) continue;
    if (k.shift) { keyEdge('ShiftLeft', 16, true, true); await pause(15); }
    keyEdge(k.code, k.keyCode, true, k.shift);
    await pause(15);
    keyEdge(k.code, k.keyCode, false, k.shift);
    await pause(15);
    if (k.shift) { keyEdge('ShiftLeft', 16, false, false); await pause(15); }
  }
  stats.typing = false;
}

function snapshot(msg) {
  const w = screenEl.videoWidth, h = screenEl.videoHeight;
  const out = {type: 'snapshot', width: w, height: h, framesDecoded: stats.framesDecoded, colors: []};
  if (!w || !h) return out;
  const canvas = document.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  const ctx = canvas.getContext('2d', {willReadFrequently: true});
  ctx.drawImage(screenEl, 0, 0, w, h);
  for (const p of (Array.isArray(msg.points) ? msg.points : [])) {
    const x = Math.min(w - 1, Math.max(0, Math.floor(Number(p[0]) * w)));
    const y = Math.min(h - 1, Math.max(0, Math.floor(Number(p[1]) * h)));
    const d = ctx.getImageData(x, y, 1, 1).data;
    out.colors.push([d[0], d[1], d[2]]);
  }
  if (msg.png) out.png = canvas.toDataURL('image/png');
  return out;
}

// Every frame shown is looked at in one point; a new colour there is reported with the time the
// frame was decoded (its last packet's arrival plus its decoding, as the video element reports
// them) and the time it was shown.
function watchPoint(fx, fy) {
  if (!('requestVideoFrameCallback' in HTMLVideoElement.prototype)) return log('no requestVideoFrameCallback');
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 1;
  const ctx = canvas.getContext('2d', {willReadFrequently: true});
  let last = '';
  const onFrame = (now, meta) => {
    const vw = screenEl.videoWidth, vh = screenEl.videoHeight;
    if (vw && vh) {
      ctx.drawImage(screenEl, Math.floor(fx * vw), Math.floor(fy * vh), 1, 1, 0, 0, 1, 1);
      const d = ctx.getImageData(0, 0, 1, 1).data;
      // Sixteen levels a channel: a colour that settles after a frame caught between two is
      // reported again.
      const key = [d[0] >> 4, d[1] >> 4, d[2] >> 4].join();
      if (key !== last) {
        last = key;
        const decoded = meta.receiveTime !== undefined && meta.processingDuration !== undefined
                            ? meta.receiveTime + meta.processingDuration * 1000 : now;
        send({type: 'seen', color: [d[0], d[1], d[2]], decodedAt: performance.timeOrigin + decoded,
              shownAt: performance.timeOrigin + now});
      }
    }
    screenEl.requestVideoFrameCallback(onFrame);
  };
  screenEl.requestVideoFrameCallback(onFrame);
}
