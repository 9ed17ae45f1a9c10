# The desktop layer (Qt WebEngine window, bridge, resource hosts) and the application.
# Filled in with the desktop layer.
