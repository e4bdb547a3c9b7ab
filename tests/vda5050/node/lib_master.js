// vda-5050-lib's MasterController as a master control that no one here
// wrote, for tests/vda5050/test_lib_master.py: it sends what it is told on
// stdin and reports every callback of the lib on stdout, so that the lib's
// reading of the vehicle's states is the judge.
//
//   node lib_master.js BROKER_URL MANUFACTURER SERIAL VERSION
//
// stdin, one JSON a line: {"tag", "order": {...}} assigns an order,
// {"tag", "actions": [...]} initiates instant actions. stdout, one JSON a
// line: {"tag", "event", ...} for each callback ("sent" with the headerId
// once published, "sendFailed" if the lib refused to send), and
// {"event": "dropped", "text"} for each inbound message that the lib's
// validation dropped. Ends when stdin closes.
"use strict";

const readline = require("readline");
const { MasterController } = require("vda-5050-lib");

const [brokerUrl, manufacturer, serialNumber, vdaVersion] = process.argv.slice(2);
const agvId = { manufacturer, serialNumber };

function report(entry) {
    process.stdout.write(JSON.stringify(entry) + "\n");
}

// The lib reports a dropped inbound message on the console alone.
console.error = (...parts) => report({ event: "dropped", text: parts.map(String).join(" ") });

function errorOf(error) {
    return error ? { errorType: error.errorType, errorReferences: error.errorReferences || [] } : null;
}

function stateOf(state) {
    return { driving: state.driving, paused: state.paused, nodeStates: state.nodeStates.length };
}

function orderHandler(tag) {
    return {
        onOrderProcessed: (withError, byCancelation, active, context) =>
            report({ tag, event: "orderProcessed", withError: errorOf(withError), byCancelation, active,
                     state: stateOf(context.state) }),
        onNodeTraversed: node => report({ tag, event: "nodeTraversed", nodeId: node.nodeId, sequenceId: node.sequenceId }),
        onEdgeTraversed: edge => report({ tag, event: "edgeTraversed", edgeId: edge.edgeId, sequenceId: edge.sequenceId }),
        onActionStateChanged: (actionState, withError) =>
            report({ tag, event: "actionStateChanged", actionId: actionState.actionId,
                     actionStatus: actionState.actionStatus, withError: errorOf(withError) }),
    };
}

function instantHandler(tag) {
    return {
        onActionStateChanged: (actionState, withError, action, id, state) =>
            report({ tag, event: "actionStateChanged", actionId: actionState.actionId,
                     actionStatus: actionState.actionStatus, withError: errorOf(withError), state: stateOf(state) }),
        onActionError: (error, action) =>
            report({ tag, event: "actionError", actionId: action.actionId, withError: errorOf(error) }),
    };
}

async function main() {
    const master = new MasterController(
        { interfaceName: "uagv", transport: { brokerUrl }, vdaVersion },
        { targetAgvs: agvId });
    await master.start();
    report({ event: "started" });
    const input = readline.createInterface({ input: process.stdin, terminal: false });
    input.on("line", async line => {
        const { tag, order, actions } = JSON.parse(line);
        try {
            const sent = order
                ? await master.assignOrder(agvId, order, orderHandler(tag))
                : await master.initiateInstantActions(agvId, { actions }, instantHandler(tag));
            report({ tag, event: "sent", headerId: sent ? sent.headerId : null });
        } catch (error) {
            report({ tag, event: "sendFailed", text: String(error.message || error) });
        }
    });
    input.on("close", async () => {
        await master.stop();
        process.exit(0);
    });
}

main().catch(error => {
    report({ event: "failed", text: String(error.stack || error) });
    process.exit(1);
});
