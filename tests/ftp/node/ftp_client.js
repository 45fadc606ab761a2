// Node's "ftp" package (node-ftp) with its default settings, for the client tests: lists a
// folder and deletes a tree with the package's own recursive rmdir. Prints one JSON line:
// {"list": [names...]} and {"deleted": true}, or {"error": "..."}; exits 1 on an error.
"use strict";
const path = require("path");
const Client = require(path.join(__dirname, "node_modules", "ftp"));

const [host, port, user, password, folder, tree] = process.argv.slice(2);
const c = new Client();
const fail = (e) => {
  console.log(JSON.stringify({ error: String(e && e.message ? e.message : e) }));
  process.exit(1);
};
c.on("error", fail);
c.on("ready", () => {
  c.list(folder, (err, entries) => {
    if (err) return fail(err);
    console.log(JSON.stringify({ list: entries.map((e) => e.name) }));
    c.rmdir(tree, true, (err2) => {
      if (err2) return fail(err2);
      console.log(JSON.stringify({ deleted: true }));
      c.end();
    });
  });
});
c.connect({ host, port: Number(port), user, password });
