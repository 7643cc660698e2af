#!/bin/sh
# Stands in the command's place on the simulated device and collects what the
# runner collects over adb: the command's report with the status line that the
# README's run line adds, and init's mount table (on standard error, as a
# separate answer).
#   REPORT_COMMAND=path/to/readonly_probe on_device.sh PID
"$REPORT_COMMAND" "$@"
echo "status=$?"
cat /proc/1/mountinfo >&2
