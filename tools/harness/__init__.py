"""What the programs of tools/attack and tools/measure share: the station launcher, the cameras and
their clips, the servers' wire forms, processes and what /proc tells of them."""
