// Checks VDA 5050 messages the way a strict fleet manager reads them, with
// the pinned vda-5050-lib alone: its validator of the message's version,
// and no field that the lib's types of that version do not name (the
// validators let unknown fields pass, strict fleet managers drop the whole
// message for one, and a 2.0.0 message must carry nothing of 2.1).
//
// One request a line on stdin, {"topic", "version", "message"}; one answer
// a line on stdout, {"problems": [text, ...]}. Ends when stdin closes.
"use strict";

const fs = require("fs");
const path = require("path");
const readline = require("readline");

const LIB = path.dirname(require.resolve("vda-5050-lib/package.json"));
const SUPPORTED_MINOR_VERSIONS = ["2.0", "2.1"];
// The lib's validator and type of each topic.
const TOPICS = {
    connection: "Connection",
    factsheet: "Factsheet",
    instantActions: "InstantActions",
    order: "Order",
    state: "State",
    visualization: "Visualization",
};

// interface name -> {field: type name}, read from the lib's declarations:
// `export interface X {` opens one, `    field?: Type;` names a field, and
// a type that is no interface (string, an enum, a union, a free-form
// object) ends the check of that branch.
function fieldTypes(declarations) {
    const interfaces = {};
    let current = null;
    for (const line of declarations.split("\n")) {
        const opened = /^export interface (\w+) \{/.exec(line);
        if (opened) {
            current = interfaces[opened[1]] = {};
            continue;
        }
        if (line.startsWith("}")) {
            current = null;
            continue;
        }
        const field = /^ {4}(\w+)\??: (.*?);?$/.exec(line);
        if (current && field) current[field[1]] = field[2].replace(/\[\]$/, "");
    }
    return interfaces;
}

function loadVersion(minor) {
    const common = path.join(LIB, "common");
    return {
        validators: require(path.join(common, `vda-5050-validators-${minor}.js`)),
        interfaces: fieldTypes(fs.readFileSync(path.join(common, `vda-5050-types-${minor}.d.ts`), "utf8")),
    };
}

const versions = Object.fromEntries(SUPPORTED_MINOR_VERSIONS.map(minor => [minor, loadVersion(minor)]));

function unknownFields(interfaces, typeName, value, where, found) {
    const fields = interfaces[typeName];
    if (!fields || value === null || typeof value !== "object") return found;
    for (const item of Array.isArray(value) ? value : [value]) {
        if (item === null || typeof item !== "object" || Array.isArray(item)) continue;
        for (const [key, child] of Object.entries(item)) {
            if (!(key in fields)) found.push(`unknown field ${where}${key}`);
            else unknownFields(interfaces, fields[key], child, `${where}${key}${Array.isArray(child) ? "[]" : ""}.`, found);
        }
    }
    return found;
}

function problems({ topic, version, message }) {
    const type = TOPICS[topic];
    const minor = String(version).split(".").slice(0, 2).join(".");
    const known = versions[minor];
    if (!type) return [`no topic ${topic}`];
    if (!known) return [`no validator for version ${version}`];
    const validate = known.validators[`validate${type}`];
    const found = [];
    if (!validate(message)) {
        for (const error of validate.errors || []) found.push(`schema: ${error.keywordLocation} at ${error.instanceLocation}`);
    }
    return unknownFields(known.interfaces, type, message, "", found);
}

const input = readline.createInterface({ input: process.stdin, terminal: false });
input.on("line", line => {
    let answer;
    try {
        answer = { problems: problems(JSON.parse(line)) };
    } catch (error) {
        answer = { problems: [`the check failed: ${error.message}`] };
    }
    process.stdout.write(JSON.stringify(answer) + "\n");
});
