# A run of Velmiro or the bare WebKitGTK window as the web benchmarks make it
# (first-paint, web-loads): private XDG folders of its own with the welcome
# already answered, the local page as the home, and an end by SIGTERM.
import os
import signal
import subprocess


def fresh_environment(folder, home):
    """This process's environment with private XDG folders under `folder`
    (made here) and `home` as Velmiro's home page."""
    env = dict(os.environ)
    for name in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"):
        env[name] = os.path.join(folder, name)
        os.makedirs(env[name], mode=0o700)
    os.makedirs(os.path.join(env["XDG_CONFIG_HOME"], "Velmiro"))
    with open(os.path.join(env["XDG_CONFIG_HOME"], "Velmiro", "defaults.ini"), "w") as f:
        f.write("[Defaults]\nOnboardingWelcomeCompleted=true\n")
    env["VELMIRO_HOME_URL"] = home
    return env


def stop(process):
    """Ends the run: SIGTERM, then SIGKILL when it has not exited 10 s later."""
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
