# Uses of pykest_tolv_sdk and tolvkit that are wrong by their types: mypy
# must report each line marked "wrong" and no other. Never run, only
# type-checked.
import pykest_tolv_sdk as tolv
from tolvkit import motion
from tolvkit.fleet import Fleet
from tolvkit.session import Session
from tolvkit.tasks import TourTask

client = tolv.RpcClient()
client.connect(7766, "127.0.0.1")  # wrong: the address comes first
client.set_control_speed(v="fast", w=0.0)  # wrong: no overload takes a str
client.set_control_speed(tolv.Speed())
header = tolv.Header()
header.stamp = "now"  # wrong: an int field
mode = client.get_running_info().running_mode
mode_value = mode + 1  # wrong: no arithmetic on enumeration members
navigating = mode == 3  # wrong: a member never equals a number
status = tolv.SaveMapStatus.FINISHED
client.change_running_mode(running_mode=status)  # wrong: another enumeration
client.set_nav_goal(target=tolv.NavGoalType(), command_header=header)  # wrong: no such parameter
stations = client.get_all_stations()
station_id = stations[0].header.id.upper()
client.setEventHandler(42)  # wrong: a handler is a callable
client.setLogHandler(lambda code: None)  # wrong: a log handler takes level, file, line and message
motion.go_to_station(client, "P2", timeout="60")  # wrong: seconds are a number
Session("127.0.0.1", "7766")  # wrong: the port is a number
TourTask(client, "P1")  # wrong: a list of stations
Fleet("127.0.0.1:7766")  # wrong: a list of controllers
