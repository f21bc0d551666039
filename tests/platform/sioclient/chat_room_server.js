// A chat-room server for the tests, over socket.io 4 (Engine.IO 3 clients
// allowed): "userconnect" joins a meeting; the joiner hears of the others
// ("inform_me_about_other_user"), the others of the joiner
// ("inform_others_about_me"); "SDPProcess" goes to its "to_connid" with
// "from_connid" set; a participant that leaves is announced
// ("inform_other_about_disconnected_user"). Test helpers: "whoami" answers
// "you" with the connection id, "beats" answers "beats" with the number of
// Engine.IO heartbeats (pings of revision 3 clients, pongs of revision 4
// ones) the connection sent.
// Usage: node chat_room_server.js PORT [PING_INTERVAL_MS [CERT KEY]]
// (with a certificate and key: https and wss on 127.0.0.1).
const fs = require('fs');
const { Server } = require('socket.io');

const port = Number(process.argv[2]);
const pingInterval = Number(process.argv[3] || 25000);
const options = { allowEIO3: true, pingInterval, pingTimeout: 20000, transports: ['websocket'] };
let io;
if (process.argv[4]) {
  const https = require('https').createServer({ cert: fs.readFileSync(process.argv[4]), key: fs.readFileSync(process.argv[5]) });
  io = new Server(https, options);
  https.listen(port, '127.0.0.1');
} else {
  io = new Server(options);
  io.listen(port);
}
const users = new Map(); // id -> {meetingid, displayName}

io.on('connection', (socket) => {
  let beats = 0;
  socket.conn.on('packet', (p) => {
    if (p.type === 'ping' || p.type === 'pong') beats++;
  });
  socket.on('whoami', () => socket.emit('you', { connId: socket.id }));
  socket.on('beats', () => socket.emit('beats', { beats, protocol: socket.conn.protocol }));
  socket.on('userconnect', (data) => {
    if (!data || typeof data.meetingid !== 'string') return;
    const others = [];
    for (const [id, u] of users) {
      if (u.meetingid === data.meetingid) others.push({ connectionId: id, displayName: u.displayName });
    }
    users.set(socket.id, { meetingid: data.meetingid, displayName: String(data.displayName) });
    socket.join(data.meetingid);
    socket.to(data.meetingid).emit('inform_others_about_me', { connId: socket.id, other_user_id: data.displayName });
    socket.emit('inform_me_about_other_user', others);
  });
  socket.on('SDPProcess', (data) => {
    if (!data || typeof data.to_connid !== 'string') return;
    io.to(data.to_connid).emit('SDPProcess', { message: data.message, from_connid: socket.id });
  });
  socket.on('disconnect', () => {
    const u = users.get(socket.id);
    if (!u) return;
    users.delete(socket.id);
    socket.to(u.meetingid).emit('inform_other_about_disconnected_user', { connId: socket.id });
  });
});
