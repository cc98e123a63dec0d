// The web-monitoring service as the recorder meets it: a socket.io 4 server
// (allowEIO3) on loopback, over plain TCP or TLS. It speaks lines like the
// other peers: READY <port> first, then what it sees:
//   CONNECTED <id>        a client joined the default namespace
//   JOIN <code>           join_mr with the recorder's code
//   STATUS <json>         a send_data attachment, inflated (one line)
//   BADSTATUS <why>       a send_data that was no zlib stream
//   DISCONNECTED <why>
//   HEARTBEAT             (with --say-heartbeats) a client's ping (engine 3) or
//                         pong (engine 4) arrived
// and takes lines on its input:
//   EMIT <event> <json>   sends the event with the JSON value to every client
//   RAW <hex>             writes the bytes as they are to every client's socket
//   KICK                  closes every client's connection
// It ends when its input closes.
// usage: node monitor_server.js [--port N] [--tls KEY CERT] [--ping-interval MS] [--ping-timeout MS]
//                               [--say-heartbeats]
'use strict';
const http = require('http');
const https = require('https');
const fs = require('fs');
const zlib = require('zlib');
const readline = require('readline');
const { Server } = require('socket.io');

let port = 0;
let tls = null;
let pingInterval = 25000;
let pingTimeout = 20000;
let sayHeartbeats = false;
const args = process.argv.slice(2);
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--port') port = Number(args[++i]);
  else if (args[i] === '--tls') { tls = { key: fs.readFileSync(args[++i]), cert: fs.readFileSync(args[++i]) }; }
  else if (args[i] === '--ping-interval') pingInterval = Number(args[++i]);
  else if (args[i] === '--ping-timeout') pingTimeout = Number(args[++i]);
  else if (args[i] === '--say-heartbeats') sayHeartbeats = true;
}

const say = (line) => process.stdout.write(line + '\n');
const server = tls ? https.createServer(tls) : http.createServer();
const io = new Server(server, { allowEIO3: true, pingInterval, pingTimeout, maxHttpBufferSize: 64 << 20 });
const rawSockets = new Set();
server.on('connection', (s) => { rawSockets.add(s); s.on('close', () => rawSockets.delete(s)); });
server.on('secureConnection', (s) => { rawSockets.add(s); s.on('close', () => rawSockets.delete(s)); });

io.on('connection', (socket) => {
  say('CONNECTED ' + socket.id + ' EIO' + socket.conn.protocol);
  if (sayHeartbeats) socket.conn.on('heartbeat', () => say('HEARTBEAT'));
  socket.on('join_mr', (code) => say('JOIN ' + code));
  socket.on('send_data', (data) => {
    try {
      const text = zlib.inflateSync(Buffer.from(data)).toString('utf8');
      JSON.parse(text);
      say('STATUS ' + text);
    } catch (e) {
      say('BADSTATUS ' + String(e.message).replace(/\n/g, ' '));
    }
  });
  socket.on('disconnect', (why) => say('DISCONNECTED ' + why));
});

const rl = readline.createInterface({ input: process.stdin });
rl.on('line', (line) => {
  const m = /^(\S+)\s*(.*)$/.exec(line);
  if (!m) return;
  if (m[1] === 'EMIT') {
    const sp = m[2].indexOf(' ');
    const event = sp < 0 ? m[2] : m[2].slice(0, sp);
    const value = sp < 0 ? undefined : JSON.parse(m[2].slice(sp + 1));
    if (value === undefined) io.emit(event); else io.emit(event, value);
    say('EMITTED ' + event);
  } else if (m[1] === 'RAW') {
    const bytes = Buffer.from(m[2], 'hex');
    for (const s of rawSockets) s.write(bytes);
    say('WROTE ' + bytes.length);
  } else if (m[1] === 'KICK') {
    io.disconnectSockets(true);
    say('KICKED');
  }
});
rl.on('close', () => {
  io.close();
  for (const s of rawSockets) s.destroy();
  process.exit(0);
});

server.listen(port, '127.0.0.1', () => say('READY ' + server.address().port));
