# Command-list replay, upload deduplication, render passes and clears; the Vulkan tests
# run on Mesa's CPU driver under the validation layer. Switches are read once, so each
# variant is an entry of its own; tests that count run-wide log lines have one too.
nx_lavapipe_test(replay lists "ReplayLists.*:ReplayState.*-ReplayLists.Unknown*")
nx_lavapipe_test(replay unknown_handles "ReplayLists.Unknown*")
nx_lavapipe_test(replay no_call_table "ReplayListsNoTable.*" NX_CALL_TABLE=0)
nx_lavapipe_test(replay trace_cmds "ReplayListsTrace.*" NX_TRACE_CMDS=0)
nx_lavapipe_test(replay dedup "Dedup.*:DriverConstants.*")
nx_lavapipe_test(replay no_dedup "DedupOff.*" NX_NO_DEDUP=1)
